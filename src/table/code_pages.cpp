// The language-driver bytes of the DBF header and their code pages, as the
// xBase programs that write them assign them (several bytes name the same
// code page for different national sort orders).
#include "table/code_pages.h"

#include <iterator>

namespace vdb::table {

namespace {

constexpr CodePage kCodePages[] = {
    {0x01, 437, "cp437", true},               // US MS-DOS
    {0x02, 850, "cp850", true},               // international MS-DOS
    {0x03, 1252, "cp1252", true},             // Windows ANSI
    {0x04, 10000, "macintosh", true},         // standard Macintosh
    {0x08, 865, "cp865", false},              // Danish OEM
    {0x09, 437, "cp437", false},              // Dutch OEM
    {0x0A, 850, "cp850", false},              // Dutch OEM (secondary)
    {0x0B, 437, "cp437", false},              // Finnish OEM
    {0x0D, 437, "cp437", false},              // French OEM
    {0x0E, 850, "cp850", false},              // French OEM (secondary)
    {0x0F, 437, "cp437", false},              // German OEM
    {0x10, 850, "cp850", false},              // German OEM (secondary)
    {0x11, 437, "cp437", false},              // Italian OEM
    {0x12, 850, "cp850", false},              // Italian OEM (secondary)
    {0x13, 932, "cp932", false},              // Japanese Shift-JIS
    {0x14, 850, "cp850", false},              // Spanish OEM (secondary)
    {0x15, 437, "cp437", false},              // Swedish OEM
    {0x16, 850, "cp850", false},              // Swedish OEM (secondary)
    {0x17, 865, "cp865", false},              // Norwegian OEM
    {0x18, 437, "cp437", false},              // Spanish OEM
    {0x19, 437, "cp437", false},              // English OEM (Britain)
    {0x1A, 850, "cp850", false},              // English OEM (Britain, secondary)
    {0x1B, 437, "cp437", false},              // English OEM (US)
    {0x1C, 863, "cp863", false},              // French OEM (Canada)
    {0x1D, 850, "cp850", false},              // French OEM (secondary)
    {0x1F, 852, "cp852", false},              // Czech OEM
    {0x22, 852, "cp852", false},              // Hungarian OEM
    {0x23, 852, "cp852", false},              // Polish OEM
    {0x24, 860, "cp860", true},               // Portuguese OEM
    {0x25, 850, "cp850", false},              // Portuguese OEM (secondary)
    {0x26, 866, "cp866", false},              // Russian OEM
    {0x37, 850, "cp850", false},              // English OEM (US, secondary)
    {0x40, 852, "cp852", false},              // Romanian OEM
    {0x4D, 936, "cp936", false},              // Chinese GBK (PRC)
    {0x4E, 949, "cp949", false},              // Korean
    {0x4F, 950, "cp950", false},              // Chinese Big5 (Taiwan)
    {0x50, 874, "cp874", false},              // Thai
    {0x57, 1252, "cp1252", false},            // current ANSI
    {0x58, 1252, "cp1252", false},            // Western European ANSI
    {0x59, 1252, "cp1252", false},            // Spanish ANSI
    {0x64, 852, "cp852", true},               // Eastern European MS-DOS
    {0x65, 866, "cp866", true},               // Russian MS-DOS
    {0x66, 865, "cp865", true},               // Nordic MS-DOS
    {0x67, 861, "cp861", true},               // Icelandic MS-DOS
    {0x68, 895, "cp895", true},               // Kamenicky (Czech) MS-DOS
    {0x69, 620, "cp620", true},               // Mazovia (Polish) MS-DOS
    {0x6A, 737, "cp737", true},               // Greek MS-DOS
    {0x6B, 857, "cp857", true},               // Turkish MS-DOS
    {0x6C, 863, "cp863", true},               // French-Canadian MS-DOS
    {0x78, 950, "cp950", true},               // Taiwan Big5
    {0x79, 949, "cp949", true},               // Hangul (Wansung)
    {0x7A, 936, "cp936", true},               // PRC GBK
    {0x7B, 932, "cp932", true},               // Japanese Shift-JIS
    {0x7C, 874, "cp874", true},               // Thai Windows / MS-DOS
    {0x7D, 1255, "cp1255", true},             // Hebrew Windows
    {0x7E, 1256, "cp1256", true},             // Arabic Windows
    {0x86, 737, "cp737", false},              // Greek OEM
    {0x87, 852, "cp852", false},              // Slovenian OEM
    {0x88, 857, "cp857", false},              // Turkish OEM
    {0x96, 10007, "mac-cyrillic", true},      // Russian Macintosh
    {0x97, 10029, "mac-centraleurope", true}, // Eastern European Macintosh
    {0x98, 10006, "mac-greek", true},         // Greek Macintosh
    {0xC8, 1250, "cp1250", true},             // Eastern European Windows
    {0xC9, 1251, "cp1251", true},             // Russian Windows
    {0xCA, 1254, "cp1254", true},             // Turkish Windows
    {0xCB, 1253, "cp1253", true},             // Greek Windows
    {0xCC, 1257, "cp1257", true},             // Baltic Windows
};

}  // namespace

const CodePage *code_page_of(uint8_t language_driver) {
    for (const CodePage &c : kCodePages)
        if (c.language_driver == language_driver) return &c;
    return nullptr;
}

uint8_t language_driver_of(uint16_t number) {
    for (const CodePage &c : kCodePages)
        if (c.number == number && c.written) return c.language_driver;
    return 0;
}

}  // namespace vdb::table
