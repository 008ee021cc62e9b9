#pragma once
// Why the capture device could not be opened, and how that is reported.
#include <pcap/pcap.h>

struct open_failure {
    int status = PCAP_ERROR;          // pcap_activate's result; PCAP_ERROR when unknown
    char text[PCAP_ERRBUF_SIZE] = ""; // the library's own words, when it gave any
};

// Prints "Unable to open network device: <name>" to standard output, the library's reason with
// what to do about it on standard error, and ends the process with status 1.
[[noreturn]] void report_open_failure(const char* enumerated_name, const open_failure& failure);
