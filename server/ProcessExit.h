#pragma once

namespace tiltor_driver::server {

/// Flushes the standard streams and ends the process at once with `status`. Used where a
/// configuration error ends the process while driver threads already run: running static
/// destructors under those threads would be unsafe.
[[noreturn]] void end_process(int status);

}  // namespace tiltor_driver::server
