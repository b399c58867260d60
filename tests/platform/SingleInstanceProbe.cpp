// Starts a SingleInstance in a process of its own, so that a test can be the primary another
// process hands its lines to, or find a socket a crashed primary left behind.
//   single_instance_probe SOCKET send LINE...   exits 10 when secondary, 11 when primary
//   single_instance_probe SOCKET crash          becomes primary and dies by SIGKILL
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/SingleInstance.h"

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SOCKET send|crash [LINE...]\n", argv[0]);
        return 2;
    }
    platform::SingleInstance instance(argv[1]);
    auto role =
        instance.start(std::vector<std::string>(argv + 3, argv + argc), [](const std::string &) {});
    if (!role.ok()) {
        std::fprintf(stderr, "%s\n", role.error().c_str());
        return 1;
    }
    if (role.value() == platform::SingleInstance::Role::Primary &&
        std::strcmp(argv[2], "crash") == 0) {
        std::raise(SIGKILL);
    }
    return role.value() == platform::SingleInstance::Role::Secondary ? 10 : 11;
}
