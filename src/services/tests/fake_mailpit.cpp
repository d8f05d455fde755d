// A stand-in for Mailpit (no Debian package exists): accepts Mailpit's arguments, listens on the
// --smtp and --listen addresses (127.0.0.1:PORT) and runs until it is signalled. Built under the
// file name "mailpit", so leftover reaping recognises it by name.
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int listen_on(const std::string& addr) {
    auto colon = addr.rfind(':');
    if (colon == std::string::npos) return -1;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(std::atoi(addr.c_str() + colon + 1)));
    if (::inet_pton(AF_INET, addr.substr(0, colon).c_str(), &sa.sin_addr) != 1) return -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0) return -1;
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        std::string flag = argv[i];
        if (flag == "--smtp" || flag == "--listen") {
            if (listen_on(argv[++i]) < 0) {
                std::fprintf(stderr, "mailpit stand-in: cannot listen on %s: %s\n", argv[i], std::strerror(errno));
                return 1;
            }
        }
    }
    std::printf("mailpit stand-in running\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
