// A stand-in for a site service. Flags are handled in order, so a test describes a service's life
// as a sequence of steps; without --exit the program then waits until it is signalled.
//
//   --print N           print N lines "line 1" ... "line N" on stdout
//   --stderr TEXT       print TEXT as one line on stderr
//   --stdout TEXT       print TEXT as one line on stdout
//   --partial TEXT      print TEXT on stdout without a line end
//   --sleep MS          wait MS milliseconds
//   --listen PORT       listen on 127.0.0.1:PORT (kept open until the end)
//   --exit CODE         exit with CODE now
//   --ignore-term       ignore SIGTERM from now on
//   --term-delay MS     on SIGTERM, wait MS milliseconds before exiting with 0
//   --grandchild FILE   fork a process that keeps running (and ignores SIGTERM when asked before),
//                       writing its pid to FILE
//   --worker-title TEXT a process forked by --grandchild from now on writes TEXT over its command
//                       line, as nginx's workers do ("nginx: worker process")
//   --helper FILE PROG ARG  start PROG ARG (another program) in this process group, writing its
//                       pid to FILE
//   --chdir DIR         change the working folder to DIR
//   --print-env NAME    print "NAME=value" (or "NAME unset") on stdout
//   --print-fds         print "fds: " and the open descriptors of this process on stdout
//   -p DIR              nothing: a command line naming DIR as its prefix, as nginx is told its site
//   --hide              no longer dumpable (nor what it forks from now on), as a program started from
//                       a file that carries capabilities: the kernel hides its program, working
//                       folder and descriptors from its own user
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <netinet/in.h>
#include <string>
#include <ctime>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_term = 0;
std::string g_worker_title;
int g_term_delay_ms = 0;
bool g_ignore_term = false;

void on_term(int) { g_term = 1; }

void sleep_ms(long ms) {
    timespec ts{ms / 1000, (ms % 1000) * 1000000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        if (g_term && !g_ignore_term) return;
    }
}

void line(FILE* f, const std::string& text) {
    std::fprintf(f, "%s\n", text.c_str());
    std::fflush(f);
}

// Writes `title` over the command line (the arguments lie one after another in memory), cut to fit.
void set_title(int argc, char** argv, const std::string& title) {
    char* start = argv[0];
    char* end = argv[argc - 1] + std::strlen(argv[argc - 1]);
    std::memset(start, 0, static_cast<std::size_t>(end - start));
    std::memcpy(start, title.data(), std::min(title.size(), static_cast<std::size_t>(end - start)));
}

}  // namespace

int main(int argc, char** argv) {
    struct sigaction sa {};
    sa.sa_handler = on_term;
    sigaction(SIGTERM, &sa, nullptr);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);

    for (int i = 1; i < argc; ++i) {
        std::string flag = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "missing value for %s\n", flag.c_str());
                std::exit(64);
            }
            return argv[++i];
        };
        if (flag == "--print") {
            int n = std::stoi(value());
            for (int k = 1; k <= n; ++k) line(stdout, "line " + std::to_string(k));
        } else if (flag == "--stderr") {
            line(stderr, value());
        } else if (flag == "--stdout") {
            line(stdout, value());
        } else if (flag == "--partial") {
            std::string text = value();
            std::fputs(text.c_str(), stdout);
            std::fflush(stdout);
        } else if (flag == "--sleep") {
            sleep_ms(std::stol(value()));
        } else if (flag == "--listen") {
            int port = std::stoi(value());
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            int one = 1;
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<uint16_t>(port));
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 64) != 0) {
                line(stderr, std::string("cannot listen: ") + std::strerror(errno));
                return 3;
            }
        } else if (flag == "--exit") {
            return std::stoi(value());
        } else if (flag == "--ignore-term") {
            g_ignore_term = true;
            signal(SIGTERM, SIG_IGN);
        } else if (flag == "--term-delay") {
            g_term_delay_ms = std::stoi(value());
        } else if (flag == "--grandchild") {
            std::string file = value();
            pid_t pid = fork();
            if (pid == 0) {
                if (!g_ignore_term) signal(SIGTERM, SIG_DFL);
                if (!g_worker_title.empty()) set_title(argc, argv, g_worker_title);
                for (;;) pause();
            }
            FILE* f = std::fopen(file.c_str(), "w");
            std::fprintf(f, "%d", pid);
            std::fclose(f);
        } else if (flag == "--helper") {
            std::string file = value();
            std::string program = value();
            std::string arg = value();
            pid_t pid = fork();
            if (pid == 0) {
                signal(SIGTERM, SIG_DFL);
                execl(program.c_str(), program.c_str(), arg.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            FILE* f = std::fopen(file.c_str(), "w");
            std::fprintf(f, "%d", pid);
            std::fclose(f);
        } else if (flag == "--worker-title") {
            g_worker_title = value();
        } else if (flag == "-p") {
            (void)value();
        } else if (flag == "--hide") {
            if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return 5;
        } else if (flag == "--chdir") {
            if (chdir(value().c_str()) != 0) return 4;
        } else if (flag == "--print-env") {
            std::string name = value();
            const char* v = std::getenv(name.c_str());
            line(stdout, v ? name + "=" + v : name + " unset");
        } else if (flag == "--print-fds") {
            std::string fds = "fds:";
            DIR* d = opendir("/proc/self/fd");
            int own = dirfd(d);
            while (dirent* e = readdir(d)) {
                if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
                fds += " ";
                fds += e->d_name;
            }
            closedir(d);
            line(stdout, fds);
        } else {
            std::fprintf(stderr, "unknown flag %s\n", flag.c_str());
            return 64;
        }
    }
    while (!(g_term && !g_ignore_term)) sleep_ms(20);
    if (g_term_delay_ms > 0) {
        timespec ts{g_term_delay_ms / 1000, (g_term_delay_ms % 1000) * 1000000L};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }
    return 0;
}
