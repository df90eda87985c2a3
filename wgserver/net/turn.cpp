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

Turn::~Turn() {
    if (--depth() > 0) return;
    if (!ending()) return;
    std::function<void()> action = std::move(ending());
    ending() = nullptr;
    action();
}

void Turn::at_end(std::function<void()> action) {
    if (!ending()) ending() = std::move(action);
}

}  // namespace wg::live
