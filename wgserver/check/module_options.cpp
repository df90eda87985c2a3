// The options the auction module reads from its message file at start-up,
// checked as the host will serve them: present, of their kind, in bounds.
#include "wgserver/check/module_options.h"

#include "gavry/shell/options.h"

namespace wg {

namespace {

using Kind = MessageEntry::Kind;

struct OptionRule {
    int number;
    const char* name;
    Kind kind;
    long minimum, maximum;  // number options
    int needs_yes;          // read only when this yes/no option is yes (0: always)
    bool optional = false;  // the host answers no for a file without it
};

// In the order the module reads them (its read_options), with its bounds.
const OptionRule RULES[] = {
    {LOGSALE, "LOGSALE", Kind::YesNo, 0, 0, 0},
    {LOGFILE, "LOGFILE", Kind::Text, 0, 0, LOGSALE},
    {ITEMFILE, "ITEMFILE", Kind::Text, 0, 0, 0},
    {ADVERTS, "ADVERTS", Kind::YesNo, 0, 0, 0},
    {ADVFREQ, "ADVFREQ", Kind::Number, 1, NUMBER_OPTION_MAX, 0},
    {IDLECLK, "IDLECLK", Kind::Number, 1, NUMBER_OPTION_MAX, 0},
    {CALLSEC, "CALLSEC", Kind::Number, 1, CALLSEC_MAX, 0},
    {COOLDWN, "COOLDWN", Kind::Number, 1, NUMBER_OPTION_MAX, 0},
    {NEEDPFX, "NEEDPFX", Kind::YesNo, 0, 0, 0},
    {PFXCHAR, "PFXCHAR", Kind::Character, 0, 0, NEEDPFX},
    {ABSENTEE, "ABSENTEE", Kind::YesNo, 0, 0, 0, true},
};

// Worded to fit both after "expected" and after "is not": a CALLSEC of 0 is reported as "0 is not
// a number from 1 to" its maximum.
std::string expected(const OptionRule& rule) {
    switch (rule.kind) {
    case Kind::YesNo:
        return "yes or no";
    case Kind::Number:
        return "a number from " + std::to_string(rule.minimum) + " to " + std::to_string(rule.maximum);
    case Kind::Character:
        return "one character in single quotes, such as '/'";
    case Kind::Text:
        return "a text in double quotes";
    }
    return {};
}

}  // namespace

ModuleOptionValues check_module_options(const MessageFile& file, std::vector<std::string>& problems) {
    ModuleOptionValues values;
    auto yes = [&](int number) {
        const MessageEntry* e = file.find(number);
        return e && e->kind == Kind::YesNo && e->yes;
    };
    for (const OptionRule& rule : RULES) {
        if (rule.needs_yes && !yes(rule.needs_yes)) continue;
        const std::string label = "option " + std::to_string(rule.number) + " " + rule.name;
        const MessageEntry* e = file.find(rule.number);
        if (!e && rule.optional) continue;
        if (!e) {
            problems.push_back(file.file_name() + ": " + label + " is missing; expected " + expected(rule));
            continue;
        }
        const std::string where = file.file_name() + ":" + std::to_string(e->line) + ": " + label;
        if (e->kind != rule.kind) {
            problems.push_back(where + ": expected " + expected(rule));
            continue;
        }
        if (rule.kind == Kind::Number && (e->value < rule.minimum || e->value > rule.maximum)) {
            problems.push_back(where + ": " + std::to_string(e->value) + " is not " + expected(rule));
            continue;
        }
        if (rule.number == LOGFILE && e->text.empty()) {
            problems.push_back(where + ": the file name is empty (the first sale would stop the server)");
            continue;
        }
        if (rule.number == LOGSALE) values.log_sale = e->yes;
        if (rule.number == LOGFILE) values.log_file = e->text;
        if (rule.number == ITEMFILE) values.item_file = e->text;
    }
    return values;
}

}  // namespace wg
