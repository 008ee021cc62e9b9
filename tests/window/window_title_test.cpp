// How a window title reaches the terminal: printable_title over a table of hostile and harmless
// titles, then every code point and a sweep of short byte strings against a decoder of the
// test's own.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/printable_title.h"

namespace {

struct title_case {
    const char* name;
    std::string title;
    std::string printed;
};

// Strings with embedded zero bytes need their length.
std::string bytes(const char* text, size_t length) {
    return std::string(text, length);
}

const title_case cases[] = {
    {"plain text", "Terminal - bash", "Terminal - bash"},
    {"accented letters",
     "caf\xc3\xa9 \xc3\xbcn\xc3\xaf"
     "code",
     "caf\xc3\xa9 \xc3\xbcn\xc3\xaf"
     "code"},
    {"CJK", "\xe7\xb5\x82\xe7\xab\xaf\xe6\xa9\x9f", "\xe7\xb5\x82\xe7\xab\xaf\xe6\xa9\x9f"},
    {"emoji", "\xf0\x9f\x9a\x80 launch", "\xf0\x9f\x9a\x80 launch"},
    {"no-break space, the first character after C1",
     "a\xc2\xa0"
     "b",
     "a\xc2\xa0"
     "b"},
    {"last code points before and after the surrogates", "\xed\x9f\xbf\xee\x80\x80",
     "\xed\x9f\xbf\xee\x80\x80"},
    {"last code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
    {"replacement character", "\xef\xbf\xbd", "\xef\xbf\xbd"},
    {"C0 escape sequence", "\x1b]0;owned\x07\x1b[2J", "?]0;owned??[2J"},
    {"line breaks and tab", "one\r\ntwo\tthree", "one??two?three"},
    {"zero byte", bytes("before\0after", 12), "before?after"},
    {"DEL",
     "a\x7f"
     "b",
     "a?b"},
    {"raw C1 (OSC ... ST)",
     "\x9d"
     "2;HIJACK\x9c",
     "?2;HIJACK?"},
    {"raw C1 CSI",
     "\x9b"
     "2J",
     "?2J"},
    {"C1 encoded in UTF-8",
     "\xc2\x9d"
     "2;HIJACK\xc2\x9c",
     "?2;HIJACK?"},
    {"first and last C1 encoded", "\xc2\x80|\xc2\x9f", "?|?"},
    {"overlong slash", "\xc0\xaf", "??"},
    {"overlong escape", "\xc1\x9b[2J", "??[2J"},
    {"overlong three bytes", "\xe0\x80\xaf", "???"},
    {"overlong four bytes", "\xf0\x80\x80\xaf", "????"},
    {"surrogates", "\xed\xa0\x80\xed\xbf\xbf", "??????"},
    {"past U+10FFFF", "\xf4\x90\x80\x80", "????"},
    {"bytes that start nothing", "\xf5\x80\x80\x80\xfe\xff", "??????"},
    {"lone continuation bytes", "\x80\xbf", "??"},
    {"sequence cut short before text", "\xe2\x82x", "??x"},
    {"sequence cut short before a sequence", "\xe2\xc3\xa9", "?\xc3\xa9"},
    {"four-byte sequence cut short at the end", "x\xf0\x9f\x9a", "x???"},
    {"lead byte alone at the end", "x\xc3", "x?"},
    // window_title keeps 1023 bytes: a title cut in the middle of a character.
    {"cut at the title buffer's bound", std::string(1021, 'x') + "\xe2\x82",
     std::string(1021, 'x') + "??"},
    {"empty", "", ""},
};

TEST(PrintableTitle, Table) {
    for (const title_case& c : cases) {
        EXPECT_EQ(printable_title(c.title), c.printed) << c.name;
    }
}

// The test's own encoder, for the sweeps.
std::string encoded(uint32_t code_point) {
    std::string out;
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
    return out;
}

bool is_control(uint32_t code_point) {
    return code_point < 0x20 || (code_point >= 0x7F && code_point <= 0x9F);
}

// Decodes text by trying every code point's encoding at each place: the text is well-formed
// UTF-8 when it is a row of them. Returns false at the first place where none fits.
bool decode(const std::string& text, std::vector<uint32_t>* code_points) {
    for (size_t at = 0; at < text.size();) {
        const auto first = static_cast<unsigned char>(text[at]);
        const size_t length = first < 0x80 ? 1 : first < 0xE0 ? 2 : first < 0xF0 ? 3 : 4;
        // The candidate code point from the payload bits, checked by encoding it back.
        uint32_t value = length == 1 ? first : first & (0x7F >> length);
        for (size_t i = 1; i < length && at + i < text.size(); ++i) {
            value = value << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        }
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF) ||
            text.compare(at, length, encoded(value)) != 0) {
            return false;
        }
        code_points->push_back(value);
        at += length;
    }
    return true;
}

TEST(PrintableTitle, EveryCodePointStaysOrIsOneQuestionMark) {
    for (uint32_t code_point = 0; code_point <= 0x10FFFF; ++code_point) {
        if (code_point >= 0xD800 && code_point <= 0xDFFF) {
            continue;
        }
        const std::string text = "<" + encoded(code_point) + ">";
        const std::string expected = is_control(code_point) ? "<?>" : text;
        ASSERT_EQ(printable_title(text), expected) << "U+" << std::hex << code_point;
    }
}

TEST(PrintableTitle, AnyBytesComeOutAsUtf8WithoutControls) {
    // Bytes at the edges of every range the encoding distinguishes, four at a time.
    const unsigned char edges[] = {0x00, 0x1B, 0x20, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9B,
                                   0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1,
                                   0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    std::string text(4, '\0');
    for (unsigned char a : edges) {
        for (unsigned char b : edges) {
            for (unsigned char c : edges) {
                for (unsigned char d : edges) {
                    text[0] = static_cast<char>(a);
                    text[1] = static_cast<char>(b);
                    text[2] = static_cast<char>(c);
                    text[3] = static_cast<char>(d);
                    const std::string printed = printable_title(text);
                    std::vector<uint32_t> code_points;
                    ASSERT_TRUE(decode(printed, &code_points)) << testing::PrintToString(text);
                    for (uint32_t code_point : code_points) {
                        ASSERT_FALSE(is_control(code_point)) << testing::PrintToString(text);
                    }
                    // Well-formed text without controls is left alone.
                    std::vector<uint32_t> original;
                    bool clean = decode(text, &original);
                    for (uint32_t code_point : original) {
                        clean = clean && !is_control(code_point);
                    }
                    if (clean) {
                        ASSERT_EQ(printed, text);
                    }
                }
            }
        }
    }
}

} // namespace
