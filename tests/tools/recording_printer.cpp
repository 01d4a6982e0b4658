// A network printer for the tests: it listens on a loopback TCP port the way an AppSocket
// (JetDirect) printer does, takes one job per connection (every byte until the sender closes its
// side) and saves each job as a numbered file in a spool folder. A job appears under its final
// name only once it is complete, so a reader never sees half a job.
//
//   recording_printer --spool DIR [--port N] [--port-file FILE]
//
// With port 0 (the default) the system picks a free port; the port actually used is written
// to the port file (atomically) once the printer accepts connections. SIGTERM ends it.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) {
    g_stop = 1;
}

bool WriteFileAtomically(const std::string& path, const std::string& text) {
    std::string tmp = path + ".part";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f)
        return false;
    bool ok = std::fputs(text.c_str(), f) >= 0;
    ok = std::fclose(f) == 0 && ok;
    return ok && std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::string JobName(int number) {
    char name[32];
    std::snprintf(name, sizeof name, "job-%06d.prn", number);
    return name;
}

// Receives one job from a connected socket into the spool folder. False when it failed.
bool ReceiveJob(int conn, const std::string& spool, int number) {
    std::string final_path = spool + "/" + JobName(number);
    std::string part_path = spool + "/." + JobName(number) + ".part";
    FILE* out = std::fopen(part_path.c_str(), "wb");
    if (!out) {
        std::perror("recording_printer: open");
        return false;
    }
    char buf[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = read(conn, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR && !g_stop)
                continue;
            ok = false;
            break;
        }
        if (std::fwrite(buf, 1, static_cast<size_t>(n), out) != static_cast<size_t>(n)) {
            ok = false;
            break;
        }
    }
    ok = std::fclose(out) == 0 && ok;
    if (ok)
        ok = std::rename(part_path.c_str(), final_path.c_str()) == 0;
    if (!ok)
        std::remove(part_path.c_str());
    return ok;
}

int Usage() {
    std::fprintf(stderr, "usage: recording_printer --spool DIR [--port N] [--port-file FILE]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string spool;
    std::string port_file;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc)
            return Usage();
        if (arg == "--spool")
            spool = argv[++i];
        else if (arg == "--port")
            port = std::atoi(argv[++i]);
        else if (arg == "--port-file")
            port_file = argv[++i];
        else
            return Usage();
    }
    if (spool.empty() || port < 0 || port > 65535)
        return Usage();

    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        std::perror("recording_printer: socket");
        return 1;
    }
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 16) != 0) {
        std::perror("recording_printer: bind/listen");
        return 1;
    }
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    int bound_port = ntohs(addr.sin_port);
    if (!port_file.empty() && !WriteFileAtomically(port_file, std::to_string(bound_port) + "\n")) {
        std::perror("recording_printer: port file");
        return 1;
    }
    std::fprintf(stderr, "recording_printer: listening on 127.0.0.1:%d, spool %s\n", bound_port,
                 spool.c_str());

    int number = 0;
    while (!g_stop) {
        int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) {
            if (errno == EINTR)
                continue;
            std::perror("recording_printer: accept");
            break;
        }
        ++number;
        if (!ReceiveJob(conn, spool, number))
            std::fprintf(stderr, "recording_printer: job %d lost\n", number);
        close(conn);
    }
    close(listener);
    return 0;
}
