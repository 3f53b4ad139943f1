#pragma once

namespace vyn {

// How a log line is shown; its position (0..3) is also how it travels to the
// window's log model.
enum class LogLevel { info, success, warn, error };

}  // namespace vyn
