#pragma once

namespace testsupport {

// cpp-httplib listens with a backlog of 5: more connections opened at once see their SYNs dropped
// and retried a second later, which looks like a stalled client. Listening again on the bound
// IPv4 socket of this process whose port is `port` raises its backlog to the system's maximum.
void widenListenBacklog(int port);

}  // namespace testsupport
