// A stretch of one handler of the host loop that makes host calls.
#include "wgserver/net/turn.h"

namespace wg::live {

int& Turn::depth() {
    thread_local int value = 0;
    return value;
}

std::function<void()>& Turn::ending() {
    thread_local std::function<void()> action;
    return action;
}

std::vector<std::function<void()>>& Turn::after() {
    thread_local std::vector<std::function<void()>> actions;
    return actions;
}

Turn::~Turn() {
    if (--depth() > 0) return;
    if (ending()) {
        std::function<void()> action = std::move(ending());
        ending() = nullptr;
        action();
    }
    std::vector<std::function<void()>> actions;
    actions.swap(after());
    for (auto& action : actions) action();
}

void Turn::at_end(std::function<void()> action) {
    if (!ending()) ending() = std::move(action);
}

void Turn::after_end(std::function<void()> action) { after().push_back(std::move(action)); }

}  // namespace wg::live
