// An unlocked key lives only in pages that core files leave out, and is gone from the process once
// its context is released.

#include "platform/csp/tests/OpenSslTool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

using namespace csptest;

namespace
{

// The test keeps the scalar only masked, so that its own copy is never found.
constexpr std::uint8_t MASK = 0x5A;

// Searches the process's own memory, through /proc/self/smaps and /proc/self/mem, for the scalar
// of a private key while a provider context holds it and again after the context is released. The
// mappings are listed first, then read in chunks and compared with a masked pattern. Hits are
// counted apart for pages that core files take and pages marked "dd". The scalar comes from
// openssl's text output and is looked for in both byte orders. The password is set and signatures
// are made before the first scan, so that there is an unlocked key to find.
struct Mapping {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    bool readable = false;
    bool leftOutOfCoreFiles = false; // VmFlags "dd"
};

std::vector<Mapping> mappings()
{
    std::vector<Mapping> result;
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    while (std::getline(smaps, line)) {
        // The flags follow the header line of their mapping, so they belong to the entry added
        // last. The blank appended to the line lets "dd" match as a whole word even when it is the
        // last flag.
        if (line.rfind("VmFlags:", 0) == 0) {
            if (!result.empty())
                result.back().leftOutOfCoreFiles = (line + " ").find(" dd ") != std::string::npos;
            continue;
        }
        const std::size_t dash = line.find('-');
        const std::size_t blank = line.find(' ');
        // A header looks like "7f00-8f00 r--p ...": the first character that is no lower-case hex
        // digit is the dash, at 4, and the first blank is behind it, at 9. Detail lines such as
        // "Rss:" fail this and are passed over.
        if (dash == std::string::npos || blank == std::string::npos || dash > blank ||
            line.find_first_not_of("0123456789abcdef") != dash)
            continue;
        Mapping mapping;
        mapping.start = std::stoull(line.substr(0, dash), nullptr, 16);
        mapping.end = std::stoull(line.substr(dash + 1, blank - dash - 1), nullptr, 16);
        // The permissions start right after the blank. [vvar] and [vsyscall] are mapped by the
        // kernel and hold none of the process's own data, so they count as unreadable here.
        mapping.readable = line[blank + 1] == 'r' && line.find("[vvar]") == std::string::npos &&
                           line.find("[vsyscall]") == std::string::npos;
        result.push_back(mapping);
    }
    return result;
}

struct Found {
    std::size_t inDumpedPages = 0;
    std::size_t inLeftOutPages = 0;
};

// Counts the places in [from, to) where the unmasked pattern stands, reading through buffer.
std::size_t countIn(int memory, std::uintptr_t from, std::uintptr_t to, const Bytes& masked, std::uint8_t* buffer,
                    std::size_t capacity)
{
    std::size_t count = 0;
    // Neighbouring chunks overlap by the length of the pattern, so a copy cut by the end of one
    // chunk stands whole in the next: 1048576 bytes with a 32-byte pattern give steps of 1048544.
    // The capacity must exceed the pattern's length, or the scan would not advance.
    for (std::uintptr_t at = from; at < to; at += capacity - masked.size()) {
        const std::size_t wanted = std::min<std::uintptr_t>(capacity, to - at);
        const ssize_t got = ::pread(memory, buffer, wanted, static_cast<off_t>(at));
        if (got <= 0)
            break;
        // The sum on the left keeps a read shorter than the pattern from wrapping below zero; the
        // loop then does not run.
        for (std::size_t i = 0; i + masked.size() <= static_cast<std::size_t>(got); ++i) {
            std::size_t matched = 0;
            while (matched < masked.size() && (buffer[i + matched] ^ MASK) == masked[matched])
                ++matched;
            count += matched == masked.size() ? 1 : 0;
        }
        // Stopping at the end of the range matters because of the overlap: one more step could
        // read the last 32 bytes again and count a copy there twice.
        if (static_cast<std::size_t>(got) < wanted || at + wanted >= to)
            break;
    }
    return count;
}

// Where the unmasked pattern stands in the process's memory. The memory is read into pages of the
// scan's own, which the scan skips and wipes.
Found occurrences(const Bytes& masked)
{
    constexpr std::size_t CHUNK = 1 << 20;
    // The buffer is mapped before the mappings are listed and has a known address range, which can
    // therefore be cut out of the scan. Otherwise the scan would find the copies that it reads in
    // itself.
    auto* buffer = static_cast<std::uint8_t*>(
        ::mmap(nullptr, CHUNK, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    const auto ownStart = reinterpret_cast<std::uintptr_t>(buffer);
    const std::uintptr_t ownEnd = ownStart + CHUNK;
    const int memory = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(memory, 0) << "the process's memory can be read";
    Found found;
    for (const Mapping& mapping : mappings()) {
        if (!mapping.readable)
            continue;
        std::size_t& count = mapping.leftOutOfCoreFiles ? found.inLeftOutPages : found.inDumpedPages;
        if (mapping.end <= ownStart || mapping.start >= ownEnd) {
            count += countIn(memory, mapping.start, mapping.end, masked, buffer, CHUNK);
            continue;
        }
        // The kernel may list the buffer as one mapping with adjacent anonymous pages. The parts
        // before and behind it are then scanned separately, so that nothing of the neighbours is
        // missed.
        if (mapping.start < ownStart)
            count += countIn(memory, mapping.start, ownStart, masked, buffer, CHUNK);
        if (mapping.end > ownEnd)
            count += countIn(memory, ownEnd, mapping.end, masked, buffer, CHUNK);
    }
    ::close(memory);
    std::memset(buffer, 0, CHUNK);
    ::munmap(buffer, CHUNK);
    return found;
}

// The private key's scalar from openssl's text form, masked, least significant byte first.
Bytes maskedScalar(const std::string& keyFile)
{
    const std::string text = openssl("pkey -in " + keyFile + " -text -noout").output;
    const std::size_t start = text.find("Private key: ");
    std::string digits;
    // The label is 13 characters long. When it is missing, start is npos and the first condition
    // ends the loop before the text is indexed.
    for (std::size_t i = start + 13; start != std::string::npos && i < text.size() && std::isxdigit(text[i]); ++i)
        digits.push_back(text[i]);
    if (digits.size() % 2 != 0)
        digits.insert(digits.begin(), '0');
    Bytes masked;
    // Digits are taken in pairs from the end, so "ABCD" gives CD, then AB. Masking happens before
    // a byte is stored, and the strings hold the scalar as hex text, which the search for raw
    // bytes does not match.
    for (std::size_t i = digits.size(); i >= 2; i -= 2)
        masked.push_back(static_cast<std::uint8_t>(std::stoul(digits.substr(i - 2, 2), nullptr, 16) ^ MASK));
    // A masked zero byte equals MASK, so this pads a scalar printed without its leading zeros to
    // 32 bytes.
    masked.resize(32, MASK);
    return masked;
}

Bytes reversed(Bytes bytes)
{
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

} // namespace

TEST(CspKeyMemory, UnlockedKeyStaysOutOfCoreFilesAndGoesWithItsContext)
{
    ORVEX_REQUIRE_ROOT_FOR_TEST_USER();
    asTestUser([] {
        // Switching users left the process undumpable, and its /proc files root's.
        ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1), 0);
        configure("");
        writeOpensslConfig();
        ASSERT_EQ(openssl("genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out user.pem").status, 0);
        const Bytes littleEndian = maskedScalar("user.pem");
        const Bytes bigEndian = reversed(littleEndian);
        ASSERT_EQ(littleEndian.size(), 32u);
        // The import runs as a command in another process, so it leaves no copy of the key in the
        // memory scanned here.
        ASSERT_EQ(testsupport::run("printf 'pw\\n' | " ORVEX_CSP_ADMIN " import user " + work("user.pem")).status, 0);

        HCRYPTPROV provider = 0;
        ASSERT_TRUE(CryptAcquireContextA(&provider, "user", nullptr, PROV_GOST_2012_256, 0));
        ASSERT_TRUE(setPassword(provider, "pw"));
        for (int round = 0; round < 2; ++round) {
            const HCRYPTHASH hash = hashOf(provider, CALG_GR3411_2012_256, testsupport::toBytes("data"));
            EXPECT_EQ(sign(hash, AT_KEYEXCHANGE).size(), 64u);
            CryptDestroyHash(hash);
        }
        const Found held = occurrences(littleEndian);
        EXPECT_GE(held.inLeftOutPages, 1u) << "the unlocked key is held";
        EXPECT_EQ(held.inDumpedPages, 0u) << "no copy of the key in pages that core files take";
        // While the key is held, the reversed order is checked just for dumped pages; after the
        // release neither order may appear in either kind.
        EXPECT_EQ(occurrences(bigEndian).inDumpedPages, 0u);

        ASSERT_TRUE(CryptReleaseContext(provider, 0));
        const Found released = occurrences(littleEndian);
        EXPECT_EQ(released.inLeftOutPages + released.inDumpedPages, 0u) << "the key is wiped with its context";
        const Found releasedReversed = occurrences(bigEndian);
        EXPECT_EQ(releasedReversed.inLeftOutPages + releasedReversed.inDumpedPages, 0u);
    });
}
