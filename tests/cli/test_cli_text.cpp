// Terminal output of device-supplied text: control bytes cannot reach the
// terminal, and columns line up in every language.

#include <gtest/gtest.h>

#include "cli/cli_text.h"

using namespace vyn::cli;

TEST(CliText, ControlCharactersFromTheDeviceAreShownAsEscapes) {
    struct Row {
        const char* name;
        std::string in;
        std::string out;
    };
    const Row rows[] = {
        {"plain text is unchanged", "wifi_ssid", "wifi_ssid"},
        {"UTF-8 is unchanged", "Grüße, мир! 你好", "Grüße, мир! 你好"},
        {"an escape sequence cannot clear the screen", "a\x1b[2Jb", "a\\x1B[2Jb"},
        {"newline and carriage return are visible", "x\r\ny", "x\\x0D\\x0Ay"},
        {"DEL", "a\x7f", "a\\x7F"},
        {"a C1 control (CSI, U+009B) is escaped",
         "a\xc2\x9b"
         "31mb",
         "a\\x9B31mb"},
        {"a Latin-1 letter (U+00E9) is kept", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"a NUL byte inside the text", std::string("a\0b", 3), "a\\x00b"},
        {"a right-to-left override cannot reverse a name", "harmless\u202Etxt.exe", "harmless\\u202Etxt.exe"},
        {"left-to-right embedding and pop", "\u202Aa\u202C", "\\u202Aa\\u202C"},
        {"isolates", "\u2066x\u2069\u2067\u2068", "\\u2066x\\u2069\\u2067\\u2068"},
        {"marks", "\u200E\u200F\u061C", "\\u200E\\u200F\\u061C"},
        {"neighbours of the marks are kept", "\u200D\u2029\u2065\u206A", "\u200D\u2029\u2065\u206A"},
        {"ill-formed bytes are kept as they are", "bad\xff\xe2\x80.bin", "bad\xff\xe2\x80.bin"},
        {"an escape after an ill-formed byte", "\xe2\x1b[2J", "\xe2\\x1B[2J"},
    };
    for (const Row& r : rows) EXPECT_EQ(printable(r.in), r.out) << r.name;
}

TEST(CliText, ColumnsCountCharactersAndWideCharactersTwice) {
    EXPECT_EQ(displayWidth("Flash size:"), 11u);
    EXPECT_EQ(displayWidth("Flash-Größe:"), 12u);
    EXPECT_EQ(displayWidth("フラッシュ"), 10u);
    EXPECT_EQ(displayWidth("中文"), 4u);
    // Größe takes 5 columns, so 3 spaces fill it to 8 and one more separates the next column. The
    // 16-character name below exceeds its width of 4 and is kept whole, with just the separator.
    EXPECT_EQ(cell("Größe", 8), "Größe    ");
    EXPECT_EQ(cell("a-very-long-name", 4), "a-very-long-name ");
}

TEST(CliText, ABoardsBackupIsNamedAfterItsPortAndMacWithNothingAFileNameCannotHold) {
    const struct {
        const char* port;
        const char* mac;
        const char* file;
    } rows[] = {
        {"/dev/ttyUSB0", "24:0a:c4:12:34:56", "ttyUSB0_24-0a-c4-12-34-56.bin"},
        {"\\\\.\\COM12", "24:0a:c4:12:34:56", "COM12_24-0a-c4-12-34-56.bin"},
        {"rfc2217://rack-pi:4000", "24:0a:c4:12:34:56", "rfc2217_rack-pi_4000_24-0a-c4-12-34-56.bin"},
        {"socket://[::1]:4001", "24:0a:c4:12:34:56", "socket_1_4001_24-0a-c4-12-34-56.bin"},
        {"/dev/serial/by-id/usb-Silicon_Labs..", "aa:bb:cc:dd:ee:ff",
         "serial_by-id_usb-Silicon_Labs_aa-bb-cc-dd-ee-ff.bin"},
        {"../..", "aa:bb:cc:dd:ee:ff", "port_aa-bb-cc-dd-ee-ff.bin"},
    };
    for (const auto& r : rows) EXPECT_EQ(boardFileName(r.port, r.mac), r.file) << r.port;
}
