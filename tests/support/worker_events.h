#pragma once
// The events one worker command produced, with the questions the tests ask of
// them: every event of a type, and how the command ended.

#include <string>
#include <variant>
#include <vector>

#include "worker/messages.h"

namespace vyn::testing_support {

struct WorkerEvents {
    std::vector<WorkerEvent> events;

    template <class T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (const auto& e : events)
            if (const T* p = std::get_if<T>(&e)) out.push_back(*p);
        return out;
    }
    const EvDone* done() const { return events.empty() ? nullptr : std::get_if<EvDone>(&events.back()); }
    const EvFailed* failed() const {
        return events.empty() ? nullptr : std::get_if<EvFailed>(&events.back());
    }
    std::string failureText() const { return failed() ? failed()->message : std::string(); }
};

}  // namespace vyn::testing_support
