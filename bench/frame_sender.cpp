// Sends the frames of a pcap file out of one interface, the file repeated, from several threads
// at once: a veth link carries more frames a second than one sending process can make (one
// tcpreplay reaches a third of it). For the capture loss benchmark.
//
// Usage: frame_sender IFNAME PCAP LOOPS THREADS RATE [SECONDS]
//   LOOPS   times the whole file is sent, shared out among the threads
//   RATE    frames a second in all, 0 for as fast as the link takes them
//   SECONDS each thread stops after this long even with loops left (a burst of a set length)
// Prints "sent FRAMES frames in SECONDS s, ending at END" on success, END the CLOCK_MONOTONIC
// time (the clock Python's time.monotonic() reads) when the last thread had sent its last frame.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned max_batch = 64; // frames per sendmmsg call

timespec from_seconds(double seconds) {
    timespec t;
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>((seconds - t.tv_sec) * 1e9);
    return t;
}

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// The frames of a classic little-endian pcap file (the form bench_support.write_pcap writes).
std::vector<std::string> read_frames(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> frames;
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, data.data() + at, 4);
        return v;
    };
    if (data.size() < 24 || u32(0) != 0xA1B2C3D4)
        return frames;
    for (size_t at = 24; at + 16 <= data.size();) {
        uint32_t length = u32(at + 8);
        at += 16;
        if (at + length > data.size())
            break;
        frames.push_back(data.substr(at, length));
        at += length;
    }
    return frames;
}

struct sender_job {
    int socket;
    const std::vector<std::string>* frames;
    unsigned long loops;
    double rate; // this thread's share, 0: unpaced
    double stop_at;
    unsigned long sent = 0;
    int error = 0;
};

void send_frames(sender_job& job) {
    const std::vector<std::string>& frames = *job.frames;
    std::vector<iovec> vectors(frames.size());
    for (size_t i = 0; i < frames.size(); ++i)
        vectors[i] = {const_cast<char*>(frames[i].data()), frames[i].size()};
    mmsghdr messages[max_batch];
    // A paced thread sends about a millisecond's worth at a time.
    const unsigned batch =
        job.rate > 0 ? static_cast<unsigned>(std::clamp(job.rate / 1000, 1.0, double(max_batch)))
                     : max_batch;
    const unsigned long total = job.loops * frames.size();
    const double start = now();
    // The clock is read once a batch: 64 frames take a few microseconds.
    while (job.sent < total && now() < job.stop_at) {
        unsigned count = static_cast<unsigned>(std::min<unsigned long>(batch, total - job.sent));
        for (unsigned i = 0; i < count; ++i) {
            std::memset(&messages[i], 0, sizeof messages[i]);
            messages[i].msg_hdr.msg_iov = &vectors[(job.sent + i) % frames.size()];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        int done = sendmmsg(job.socket, messages, count, 0);
        if (done < 0) {
            if (errno == ENOBUFS || errno == EAGAIN || errno == EINTR)
                continue;
            job.error = errno;
            return;
        }
        job.sent += static_cast<unsigned long>(done);
        if (job.rate > 0) {
            // Pace in whole batches, against the start so that late wake-ups do not add up; a
            // sleep rather than a spin, so that pinned runs leave the cores to the capture.
            timespec due = from_seconds(start + job.sent / job.rate);
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        }
    }
}

int open_socket(unsigned ifindex) {
    int s = socket(AF_PACKET, SOCK_RAW, 0); // protocol 0: sends only, receives nothing
    if (s < 0)
        return -1;
    // Straight to the driver: the qdisc would only add a lock that the threads contend for.
    int one = 1;
    setsockopt(s, SOL_PACKET, PACKET_QDISC_BYPASS, &one, sizeof one);
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_ifindex = static_cast<int>(ifindex);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return -1;
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: frame_sender IFNAME PCAP LOOPS THREADS RATE [SECONDS]\n");
        return 2;
    }
    const unsigned ifindex = if_nametoindex(argv[1]);
    const std::vector<std::string> frames = read_frames(argv[2]);
    const unsigned long loops = std::strtoul(argv[3], nullptr, 10);
    const unsigned threads = std::max(1ul, std::strtoul(argv[4], nullptr, 10));
    const double rate = std::strtod(argv[5], nullptr);
    const double seconds = argc == 7 ? std::strtod(argv[6], nullptr) : 1e9;
    if (!ifindex || frames.empty()) {
        std::fprintf(stderr, "frame_sender: no interface %s or no frames in %s\n", argv[1],
                     argv[2]);
        return 1;
    }

    std::vector<sender_job> jobs(threads);
    for (unsigned t = 0; t < threads; ++t) {
        jobs[t].socket = open_socket(ifindex);
        if (jobs[t].socket < 0) {
            std::perror("frame_sender: socket");
            return 1;
        }
        jobs[t].frames = &frames;
        jobs[t].loops = loops / threads + (t < loops % threads ? 1 : 0);
        jobs[t].rate = rate / threads;
    }
    const double start = now();
    for (sender_job& job : jobs)
        job.stop_at = start + seconds;
    std::vector<std::thread> running;
    for (sender_job& job : jobs)
        running.emplace_back(send_frames, std::ref(job));
    unsigned long sent = 0;
    for (unsigned t = 0; t < threads; ++t) {
        running[t].join();
        sent += jobs[t].sent;
        if (jobs[t].error) {
            std::fprintf(stderr, "frame_sender: sendmmsg: %s\n", std::strerror(jobs[t].error));
            return 1;
        }
    }
    const double end = now();
    std::printf("sent %lu frames in %.6f s, ending at %.6f\n", sent, end - start, end);
    return 0;
}
