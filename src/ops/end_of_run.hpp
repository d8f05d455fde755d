#pragma once

namespace fennox::ops {

class AppContext;

// The supervisor's end of a command: services of sites stored as "running" are let go (they keep
// serving after the process ends, found again through their pid files); every other supervised
// service is stopped. When the stored statuses cannot be read, every service is let go, because
// stopping a site that the store may call running would lose more than leaving one behind: the
// next command reaps leftovers through their pid files. Never fails.
void shutdown_services(AppContext& ctx);

}  // namespace fennox::ops
