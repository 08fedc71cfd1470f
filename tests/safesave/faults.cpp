// The plan of COURSE_SAVE_FAULT (faults.h), the same on every platform.
#include "faults.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace faults {
namespace {

struct Plan {
    bool count = false;
    long call = 0;  // the call the fault starts at, from 1; 0 for none
    Action fault = Action::proceed;
    long made = 0;       // calls so far
    std::string listed;  // their names, for count
    unsigned long long bytes = 0;  // what the writes were asked to write
};

Plan read_plan()
{
    Plan plan;
    const char* text = std::getenv("COURSE_SAVE_FAULT");
    if (text == nullptr || std::strcmp(text, "count") == 0) {
        plan.count = text != nullptr;
        return plan;
    }
    char* rest = nullptr;
    plan.call = std::strtol(text, &rest, 10);
    const std::string fault = rest != nullptr && *rest == ':' ? rest + 1 : "";
    const std::pair<const char*, Action> faults[] = {{"eio", Action::fail_io},
                                                     {"enospc", Action::fail_no_room},
                                                     {"full", Action::full_disk},
                                                     {"kill", Action::kill}};
    for (const auto& [name, action] : faults) {
        if (fault == name) {
            plan.fault = action;
        }
    }
    if (plan.call < 1 || plan.fault == Action::proceed) {
        std::fprintf(stderr, "COURSE_SAVE_FAULT=%s: expected count or K:eio, enospc, full, kill\n",
                     text);
        std::exit(2);
    }
    return plan;
}

Plan& plan()
{
    static Plan plan = read_plan();
    return plan;
}

void list_calls()
{
    std::fprintf(stderr, "save bytes: %llu\nmost memory: %ld KiB\nsave calls:%s\n", plan().bytes,
                 most_memory_kib(), plan().listed.c_str());
}

} // namespace

void begin()
{
    if (plan().count) {
        // Registered once plan is made, so that it runs before plan goes.
        std::atexit(list_calls);
    }
}

Action next(const char* call)
{
    Plan& p = plan();
    ++p.made;
    if (p.count) {
        p.listed += std::string(" ") + call;
    }
    if (p.call == 0 || p.made < p.call) {
        return Action::proceed;
    }
    if (p.made == p.call || p.fault == Action::full_disk) {
        return p.fault;
    }
    return Action::proceed;
}

void made(bool succeeded)
{
    if (plan().count && !succeeded) {
        plan().listed += "!";
    }
}

void wrote(std::size_t bytes)
{
    plan().bytes += bytes;
}

} // namespace faults
