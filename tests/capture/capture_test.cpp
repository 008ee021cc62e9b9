// The packet matcher over a table of frames, and the small pure parts of the capture set-up.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "capture/capture_devices.h"
#include "capture/live_capture.h"
#include "capture/packet_matcher.h"
#include "run_settings.h"

// Test double: counts activations instead of raising a window.
static int activations = 0;
// Takes the place of the window raise that `message_handler` asks for on a match. The counter is
// shared by the tests, so each one sets it to zero before handing over frames.
void activate_process() {
    ++activations;
}

namespace {

using bytes = std::vector<uint8_t>;

// A literal passed here ends at its first NUL, so needles and frames with a zero octet are written
// as `bytes` lists instead. Characters above 0x7f keep their octet: "\xE9" becomes 0xE9 even where
// `char` is signed.
bytes text(const std::string& s) {
    return bytes(s.begin(), s.end());
}

bytes concat(std::initializer_list<bytes> parts) {
    bytes all;
    for (const bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Ethernet + IPv4 + TCP headers of a segment 10.77.0.2:40000 -> 10.77.0.1:5555.
const bytes headers = {
    0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x01, 0x02, 0xaa, 0xbb, 0xcc, 0xdd, 0x02, 0x08, 0x00, // eth
    0x45, 0x00, 0x00, 0x2c, 0x12, 0x34, 0x40, 0x00, 0x40, 0x06, 0x00, 0x00,             // ip
    0x0a, 0x4d, 0x00, 0x02, 0x0a, 0x4d, 0x00, 0x01,                                     // addrs
    0x9c, 0x40, 0x15, 0xb3, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,             // tcp
    0x50, 0x18, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};

// Memory followed by an inaccessible page, so that any read past the end faults.
class guarded_buffer {
  public:
    // With 4 KiB pages the mapping is 2 * 4096 + 65536 = 73728 bytes; the guard is its last page,
    // which leaves 69632 bytes for a frame.
    guarded_buffer() {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_ = 2 * page_ + 65536;
        base_ = static_cast<uint8_t*>(
            mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // `mprotect` needs a page-aligned address: the offset 69632 is 17 pages of 4 KiB.
        guard_ = base_ + size_ - page_;
        mprotect(guard_, page_, PROT_NONE);
    }
    ~guarded_buffer() { munmap(base_, size_); }
    // Places data so that its last byte is the last accessible one.
    const uint8_t* place(const bytes& data) {
        // Five bytes start at `guard_ - 5` and end at `guard_ - 1`. An empty frame starts at the
        // guard itself, so reading even one byte of it faults. The data must fit before the guard,
        // and each call may overwrite what an earlier one placed.
        uint8_t* start = guard_ - data.size();
        // An empty vector may return a null `data()`, which `memcpy` must not be given even for
        // zero bytes.
        if (!data.empty())
            std::memcpy(start, data.data(), data.size());
        return start;
    }

  private:
    size_t page_, size_;
    uint8_t* base_;
    // Points into the mapping that `base_` owns, so it is not unmapped on its own.
    uint8_t* guard_;
};

struct frame_case {
    // Becomes part of the test's name in GoogleTest, so it must be unique in the table and made of
    // letters, digits and underscores.
    const char* name;
    bytes needle;
    bytes frame;   // bytes captured; all of them lie before the guard page
    size_t caplen; // bytes the header says were captured (at most frame.size())
    // One per matching frame, however often the needle occurs in it; see "twice_one_activation".
    int expected;  // activations
};

class matcher : public ::testing::TestWithParam<frame_case> {};

// Runs once per table entry. The needle reaches the matcher through the global `capture`, the
// frame through the handler's arguments, and the result comes back in `activations`.
TEST_P(matcher, activates_as_the_plain_search_says) {
    const frame_case& c = GetParam();
    // Static, so that all entries share one mapping; each entry places its frame anew.
    static guarded_buffer buffer;
    // Copies by range rather than as a C string, so a needle such as FF 00 80 keeps all three
    // octets.
    capture.assign(c.needle.begin(), c.needle.end());
    pcap_pkthdr header{};
    header.caplen = static_cast<bpf_u_int32>(c.caplen);
    // The length on the wire is made larger than what was captured, as for a truncated frame. For
    // "absent", 54 + 26 = 80 bytes are captured and `len` says 180: a search bounded by `len`
    // would run into the guard page.
    header.len = static_cast<bpf_u_int32>(c.frame.size() + 100);
    const uint8_t* data = buffer.place(c.frame);
    activations = 0;
    message_handler(nullptr, &header, data);
    EXPECT_EQ(activations, c.expected);
}

const bytes payload = text("GET /index.html HTTP/1.1\r\n");

// The headers take 54 bytes. In "straddles_caplen" the needle lies at offsets 56 to 59 and
// `caplen` is 58; the two bytes beyond it are still readable, so only the count shows a search
// that goes too far. "frame_shorter_than_needle" covers 5 - 6, which would wrap in unsigned
// arithmetic. The header entries show that the whole frame is searched, not just the payload: the
// MAC needle first fails at offset 2, on its last byte, and matches at offset 8.
INSTANTIATE_TEST_SUITE_P(
    frames, matcher,
    ::testing::Values(frame_case{"in_payload", text("index"), concat({headers, payload}),
                                 headers.size() + payload.size(), 1},
                      frame_case{"absent", text("indez"), concat({headers, payload}),
                                 headers.size() + payload.size(), 0},
                      frame_case{"at_end_of_caplen", text("TAIL"),
                                 concat({headers, text("xxTAIL")}), headers.size() + 6, 1},
                      // The rest of the string lies in the buffer, but beyond caplen: no match.
                      frame_case{"straddles_caplen", text("TAIL"),
                                 concat({headers, text("xxTAIL")}), headers.size() + 4, 0},
                      frame_case{"ends_at_frame_end_partially", text("TAILS"),
                                 concat({headers, text("TAIL")}), headers.size() + 4, 0},
                      frame_case{"frame_shorter_than_needle", text("abcdef"), text("abcde"), 5, 0},
                      frame_case{"whole_frame", text("abcde"), text("abcde"), 5, 1},
                      frame_case{"empty_frame", text("a"), bytes{}, 0, 0},
                      frame_case{"twice_one_activation", text("ping"),
                                 concat({headers, text("ping ping")}), headers.size() + 9, 1},
                      frame_case{"byte_e9", bytes{'c', 'a', 'f', 0xE9},
                                 concat({headers, text("caf\xE9")}), headers.size() + 4, 1},
                      // 0xE9 and 'i' (0x69) differ only in the top bit.
                      frame_case{"byte_e9_is_not_i", bytes{'c', 'a', 'f', 0xE9},
                                 concat({headers, text("cafi")}), headers.size() + 4, 0},
                      frame_case{"byte_ff_and_zero", bytes{0xFF, 0x00, 0x80},
                                 bytes{1, 0xFF, 0x00, 0x80, 2}, 5, 1},
                      frame_case{"source_address_in_ip_header", bytes{0x0a, 0x4d, 0x00, 0x02},
                                 headers, headers.size(), 1},
                      frame_case{"mac_address_in_ethernet_header", bytes{0xbb, 0xcc, 0xdd, 0x02},
                                 headers, headers.size(), 1},
                      frame_case{"first_byte_of_frame", bytes{0x02, 0xaa}, headers, headers.size(),
                                 1}),
    [](const ::testing::TestParamInfo<frame_case>& info) { return std::string(info.param.name); });

// Each frame is searched by itself: nothing of a partial match is carried over to the next call.
// "SPL" ends the first frame, while "IT" follows the second frame's own 54 header bytes.
TEST(matcher_frames, string_split_across_two_frames_never_activates) {
    capture = "SPLIT";
    activations = 0;
    bytes first = concat({headers, text("xxSPL")}), second = concat({headers, text("ITxx")});
    for (const bytes* frame : {&first, &second}) {
        pcap_pkthdr header{};
        header.caplen = header.len = static_cast<bpf_u_int32>(frame->size());
        message_handler(nullptr, &header, frame->data());
    }
    // Checked after both frames, so a match wrongly reported for either one fails the test.
    EXPECT_EQ(activations, 0);
}

TEST(network_text, accepts_addresses_and_networks_only) {
    for (const char* ok : {"10.0.0.1", "0.0.0.0", "255.255.255.255", "192.168.0.0/16", "10.0.0.0/8",
                           "0.0.0.0/0", "1.2.3.4/32", "10.20.30.40/9"})
        EXPECT_TRUE(is_ipv4_network(ok)) << ok;
    // Covers wrong octet counts, values above 255, leading zeros, signs, prefixes above 32, white
    // space at either end, and filter words that would change what is captured.
    for (const char* bad : {"",
                            "10.0.0",
                            "10.0.0.0.0",
                            "10.0.0.",
                            ".10.0.0.1",
                            "1..2.3",
                            "256.0.0.1",
                            "1.2.3.999",
                            "1234.0.0.1",
                            "010.0.0.1",
                            "10.00.0.1",
                            "0x0a.0.0.1",
                            "-1.0.0.0",
                            "+1.0.0.0",
                            "10.0.0.1/",
                            "10.0.0.1/33",
                            "10.0.0.1/08",
                            "10.0.0.1/100",
                            "10.0.0.1/+8",
                            "1.2.3.4/8/8",
                            " 10.0.0.1",
                            "10.0.0.1 ",
                            "10.0.0.1\n",
                            "10.0.0.0/8 or udp",
                            "host 10.0.0.1",
                            "10.0.0.1 or 10.0.0.2",
                            "10.0.0.0 mask 255.0.0.0",
                            "net 10",
                            "localhost",
                            "::1"})
        EXPECT_FALSE(is_ipv4_network(bad)) << bad;
}

// "::" must stand for at least one group: "1:2:3:4:5:6::8" writes seven and passes,
// "1:2:3:4:5:6:7::8" writes all eight and is refused. A dotted IPv4 part counts as two groups and
// may only come last.
TEST(network_text, accepts_ipv6_addresses_and_prefixes_only) {
    for (const char* ok :
         {"::", "::1", "fd77::1", "fd77::", "fd77::/64", "FD77:0:0:0:0:0:0:2/128",
          "1:2:3:4:5:6:7:8", "1::8", "1:2:3:4:5:6::8", "::2:3:4:5:6:7:8", "2001:db8::/32", "::/0",
          "::ffff:10.0.0.1", "64:ff9b::10.0.0.1/120", "fe80::1:2:3:4"})
        EXPECT_TRUE(is_ipv6_network(ok)) << ok;
    // Also refused are zone suffixes such as "%eth0", a second "::", prefixes above 128 or with a
    // leading zero, and plain IPv4 addresses, which belong to the other check.
    for (const char* bad : {"",
                            ":",
                            ":::",
                            ":1::",
                            "1:",
                            "1:2:3:4:5:6:7",
                            "1:2:3:4:5:6:7:8:9",
                            "1:2:3:4:5:6:7::8",
                            "1::2::3",
                            "12345::",
                            "fd77::g",
                            "fd77::/",
                            "fd77::/129",
                            "fd77::/064",
                            "fd77::/64/64",
                            "fd77::/+8",
                            "fe80::1%eth0",
                            " ::1",
                            "::1 ",
                            "::1 or udp",
                            "fd77::/64 or tcp",
                            "::1.2.3",
                            "::1.2.3.4.5",
                            "::1.2.3.4/8:1",
                            "1.2.3.4::",
                            "10.0.0.1",
                            "host ::1"})
        EXPECT_FALSE(is_ipv6_network(bad)) << bad;
}

TEST(capture_filter, protocols_and_ip_versions_as_the_options_say) {
    struct filter_case {
        const char* network;
        bool udp, ipv6;
        const char* filter;
    };
    // The list type is spelled out because the loop could not deduce it from nested braces.
    for (const filter_case& c : std::initializer_list<filter_case>{
             {"", false, false, "ip and tcp"},
             {"", true, false, "ip and (tcp or udp)"},
             {"", false, true, "(ip or ip6) and tcp"},
             {"", true, true, "(ip or ip6) and (tcp or udp)"},
             {"10.0.0.0/8", false, false, "ip and tcp and src net 10.0.0.0/8"},
             {"10.0.0.0/8", true, true, "ip and (tcp or udp) and src net 10.0.0.0/8"},
             {"fd77::/64", false, false, "ip6 and tcp and src net fd77::/64"},
             {"fd77::2", true, true, "ip6 and (tcp or udp) and src net fd77::2"},
             // Refused before compiling; the message shows the text as filled in.
             {"10.0.0.0/8 or udp", false, false, "ip and tcp and src net 10.0.0.0/8 or udp"},
         }) {
        capture_settings settings;
        settings.network = c.network;
        settings.udp = c.udp;
        settings.ipv6 = c.ipv6;
        EXPECT_EQ(capture_filter(settings), c.filter) << c.network << c.udp << c.ipv6;
    }
    // An overlong text is cut rather than refused at this point: 2000 digits go in, and the filter
    // ends at 1023 characters.
    capture_settings long_network;
    long_network.network = std::string(2000, '1');
    EXPECT_EQ(capture_filter(long_network).size(), 1023u);
}

// The prefix must match all eight characters in lower case; with one slash missing or in capitals
// the name stays as it is. The bare prefix leaves an empty name.
TEST(device_name, drops_only_the_rpcap_source_prefix) {
    EXPECT_EQ(capture_device_name("rpcap://eth0"), "eth0");
    EXPECT_EQ(capture_device_name("rpcap://\\Device\\NPF_{4E6574}"), "\\Device\\NPF_{4E6574}");
    EXPECT_EQ(capture_device_name("rpcap://"), "");
    EXPECT_EQ(capture_device_name("eth0"), "eth0");
    EXPECT_EQ(capture_device_name("wlp2s0"), "wlp2s0");
    EXPECT_EQ(capture_device_name("rpcap:/eth0"), "rpcap:/eth0");
    EXPECT_EQ(capture_device_name("RPCAP://eth0"), "RPCAP://eth0");
}

TEST(device_list, numbers_from_one_and_marks_missing_descriptions) {
    // Arrays rather than literals, since the `name` and `description` fields of libpcap's
    // `pcap_if_t` are pointers to non-const `char`.
    char first[] = "rpcap://eth0", second[] = "rpcap://eth1", description[] = "Ethernet";
    // Value-initialised, so its null `description` brings up the substitute text and its null
    // `next` ends the list.
    pcap_if_t b{};
    b.name = second;
    pcap_if_t a{};
    a.name = first;
    a.description = description;
    a.next = &b;
    ::testing::internal::CaptureStdout();
    print_network_devices(&a);
    // A null list prints nothing, so the expected output holds just the two lines of the first
    // call.
    print_network_devices(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "1 - Ethernet\n2 - (No description available)\n");
}

} // namespace
