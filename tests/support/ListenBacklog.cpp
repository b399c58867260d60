#include "support/ListenBacklog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace testsupport {

void widenListenBacklog(int port) {
    // httplib does not hand out its socket, so find it among this process's descriptors.
    for (int fd = 3; fd < 4096; ++fd) {
        int accepting = 0;
        socklen_t length = sizeof accepting;
        sockaddr_in address{};
        socklen_t addressLength = sizeof address;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) == 0 && accepting &&
            getsockname(fd, reinterpret_cast<sockaddr *>(&address), &addressLength) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port) {
            listen(fd, SOMAXCONN);
        }
    }
}

}  // namespace testsupport
