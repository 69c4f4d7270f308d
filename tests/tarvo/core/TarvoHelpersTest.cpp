// The shared helpers: string rules, glob, JSON quoting, Base64, SHA-1, DSOs.
#include "tarvo/core/TarvoHelpers.h"

#include "U64JsonTestSupport.h"
#include "foundation/env/KVEnvironmentVariables.h"
#include "tarvo/core/TarvoErrorException.h"

#include "support/RunCommand.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <pthread.h>
#include <random>
#include <sstream>
#include <thread>

using u64test::errorOf;

namespace {

// Checks the shared text, number, environment, digest and DSO helpers, mostly with tables that
// pair an input with its exact expected result and name the failing row in the message. Digests
// are compared twice: against fixed vectors, and against a Python process that gets the same
// random inputs through a file. Two tests write files below PYX_TEST_BINARY_DIR and start child
// processes, so they need a shell, Python and gcc. One test sets a process-wide environment
// variable and removes it again before it checks the default.
std::string hex(const std::string& bytes)
{
    std::string out;
    // Two hex digits and the terminator that snprintf writes.
    char buf[3];
    // The unsigned type matters: a signed 0x80 would widen to ffffff80, which the buffer would cut
    // to "ff".
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}

TEST(TarvoHelpers, WriteJsonString)
{
    // The last rows are the less obvious breaks of UTF-8: C0 AF is an overlong form, ED A0 80
    // encodes a surrogate, F4 90 80 80 lies above U+10FFFF, and E2 82 stops one byte early. DEL is
    // escaped too, although JSON would allow it as it is.
    const struct {
        // std::string rather than const char*, so the row with a lone NUL keeps its length of 1.
        std::string in;
        std::string out;
    } cases[] = {
        {std::string("a\x01\x7F\xFF", 4), "\"a\\u0001\\u007f\\u00ff\""},
        {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
        {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
        {std::string("\0", 1), "\"\\u0000\""},
        // Valid UTF-8 passes through; broken sequences are escaped byte by byte.
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"\xC3", "\"\\u00c3\""},
        {"\xC0\xAF", "\"\\u00c0\\u00af\""},
        {"\xED\xA0\x80", "\"\\u00ed\\u00a0\\u0080\""},
        {"\xF4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},
        {"\xE2\x82", "\"\\u00e2\\u0082\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jsonQuote(c.in, true), c.out) << hex(c.in);
    EXPECT_EQ(jsonQuote("x\n", false), "x\\n");
    std::ostringstream os;
    // The stream enters in hex mode, yet the 10 written after the call comes out as "10" and not
    // as "a". The call therefore leaves the stream in decimal, and a caller who wants hex has to
    // set it again.
    os << std::hex;
    tarvo::r0main::writeJsonString(os, "\x01", 1, false) << 10;
    EXPECT_EQ(os.str(), "\\u000110");
}

TEST(TarvoHelpers, StringToBool)
{
    // Text that is no known word is judged as a number: "0x10" and "2.5" are true because they are
    // not zero, while "nan" counts as false. Blank or unknown text gives false together with the
    // error flag.
    const struct {
        const char* in;
        bool value;
        bool error;
    } cases[] = {
        {" Yes ", true, false}, {"ENABLED", true, false}, {"Disabled", false, false}, {"0x10", true, false},
        {"0", false, false},    {"0.0", false, false},    {"2.5", true, false},       {"nan", false, false},
        {"inf", true, false},   {"", false, true},        {"maybe", false, true},     {" \t", false, true},
        {"010", true, false},   {"t", true, false},       {"N", false, false},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of what is expected, so the row passes only if the call writes
        // the flag on success as well as on failure.
        bool error = !c.error;
        EXPECT_EQ(tarvo_string_toBool(c.in, error), c.value) << c.in;
        EXPECT_EQ(error, c.error) << c.in;
    }
}

TEST(TarvoHelpers, StringToSize)
{
    // Suffixes are powers of 1024, and overflow is an error, not a wrap: 15E is 15 * 2^60 and
    // fits, while 16E and 17179869184G (2^34 * 2^30) are both exactly 2^64. Case counts, so "64k"
    // is accepted and "10K" is not. A suffix without digits is 0 without an error.
    const struct {
        const char* in;
        uint64_t value;
        bool error;
    } cases[] = {
        {"64k", 65536, false},
        {"1M", 1048576, false},
        {"0x10G", 16ull << 30, false},
        {"15E", 15ull << 60, false},
        {"16E", 0, true},
        {"17179869184G", 0, true},
        {"99999999999999999999", 0, true},
        {"10K", 0, true},
        {"10 k", 0, true},
        {"k", 0, false},
        {"", 0, true},
        {"12", 12, false},
        {"1kk", 0, true},
    };
    for (const auto& c : cases) {
        bool error = !c.error;
        EXPECT_EQ(tarvo_string_toSize(c.in, error), c.value) << c.in;
        EXPECT_EQ(error, c.error) << c.in;
    }
}

TEST(TarvoHelpers, GlobMatch)
{
    // Inside a set, a "]" in first place (also behind "!") and a "-" in last place stand for
    // themselves. A negated set still needs one character to consume, so "[!a]" does not match
    // empty text. An unclosed set and a trailing backslash match nothing here.
    const struct {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"core*", "core", true},
        {"core*", "cores", true},
        {"c?re", "core", true},
        {"c?re", "cre", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[!a]", "b", true},
        {"[!a]", "", false},
        {"[!a]", "a", false},
        {"[]]", "]", true},
        {"[!]]", "a", true},
        {"[!]]", "]", false},
        {"[a-]", "-", true},
        {"[a-cx-z]", "y", true},
        {"[ab", "a", false},
        {"a\\*", "a*", true},
        {"a\\*", "ab", false},
        {"a\\", "a", false},
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"*.x", "a.b.x", true},
        {"?", "", false},
        {"*?", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tarvo_string_globMatch(c.pattern, c.text), c.match) << c.pattern << " / " << c.text;
    // Pattern times text, not exponential: many stars against a near miss.
    const std::string pattern = std::string(40, '*').insert(0, "a") + std::string(30, 'a') + "*b";
    std::string pat;
    // Thirty stars, each of which could stop at any of the 5000 letters; the missing "b" makes
    // every choice fail. A matcher that tried all combinations would not finish, while pattern
    // times text is about 61 * 5000 steps.
    for (int i = 0; i < 30; ++i)
        pat += "a*";
    pat += "b";
    const std::string text(5000, 'a');
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(tarvo_string_globMatch(pat, text));
    EXPECT_FALSE(tarvo_string_globMatch(pattern, text));
    // One bound for both calls together.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST(TarvoHelpers, SplitTrimAndNames)
{
    // Filled beforehand and shared by all rows, so each call has to drop the old contents;
    // appending would already fail on the first row.
    std::vector<std::string> out{"stale"};
    // The limit counts cuts, not parts: with 1, "a,b,c" gives "a" and the uncut rest "b,c"; 0 sets
    // no limit. Empty text gives no parts at all, whereas two commas give three empty ones unless
    // they are skipped.
    const struct {
        const char* text;
        int32_t limit;
        bool trim, skip;
        std::vector<std::string> parts;
    } cases[] = {
        {"", 0, false, false, {}},
        {"abc", 0, false, false, {"abc"}},
        {",,", 0, false, false, {"", "", ""}},
        {",,", 0, false, true, {}},
        {"a,b,", 0, false, false, {"a", "b", ""}},
        {"a,b,c", 1, false, false, {"a", "b,c"}},
        {" a , b ", 0, true, false, {"a", "b"}},
    };
    for (const auto& c : cases) {
        tarvo_string_split(out, c.text, ',', c.limit, c.trim, c.skip);
        EXPECT_EQ(out, c.parts) << c.text;
    }
    // A form feed is not trimmed though a vertical tab is, so the leading "\f" also protects the
    // space behind it.
    EXPECT_EQ(tarvo_string_trim("\f a\v\r\n"), "\f a");
    EXPECT_EQ(tarvo_string_trim(" \t\n\r\v"), "");
    EXPECT_EQ(tarvo_string_toIdentifier("3d-model.x"), "_3d_model_x");
    EXPECT_EQ(tarvo_string_toIdentifier(""), "");
    EXPECT_TRUE(tarvo_string_isFloatLiteral("1.0"));
    EXPECT_TRUE(tarvo_string_isFloatLiteral("0x1p3"));
    EXPECT_TRUE(tarvo_string_isFloatLiteral("1e5"));
    // In a hex literal "e" is a digit; only "p" starts an exponent there.
    EXPECT_FALSE(tarvo_string_isFloatLiteral("0x1e5"));
    EXPECT_FALSE(tarvo_string_isFloatLiteral("12"));
    EXPECT_TRUE(tarvo_isSameOrChildName("anything", ""));
    EXPECT_TRUE(tarvo_isSameOrChildName("a.b", "a"));
    // A common prefix is not enough: a child needs the dot right behind the parent's name.
    EXPECT_FALSE(tarvo_isSameOrChildName("ab", "a"));
    EXPECT_FALSE(tarvo_isSameOrChildName("a", "a.b"));
    EXPECT_TRUE(tarvo_string_startsWithNoCase("CoreX", "core"));
    EXPECT_FALSE(tarvo_string_startsWith("co", "core"));
    EXPECT_TRUE(tarvo_string_equalsNoCase("ABC", "abc"));
    EXPECT_FALSE(tarvo_string_equalsNoCase("ABC", "ab"));
    EXPECT_TRUE(tarvo_string_contains("abc", ""));
    EXPECT_EQ(tarvo_string_toLower("AbC"), "abc");
    std::string s = "aaa";
    // The replacement contains the search text. Inserted text must not be searched again, or this
    // would never end.
    tarvo_string_replaceAll(s, "a", "aa");
    EXPECT_EQ(s, "aaaaaa");
    // An empty search text would match at every position; it leaves the string as it is.
    tarvo_string_replaceAll(s, "", "x");
    EXPECT_EQ(s, "aaaaaa");
    EXPECT_TRUE(tarvo_string_isValidUtf8(""));
    // The highest code point, U+10FFFF.
    EXPECT_TRUE(tarvo_string_isValidUtf8("\xF4\x8F\xBF\xBF"));
    EXPECT_FALSE(tarvo_string_isValidUtf8("\xF8\x80\x80\x80"));
    EXPECT_FALSE(tarvo_string_isValidUtf8("\x80"));
    EXPECT_FALSE(tarvo_string_isValidUtf8("\xE0\x80\x80"));
}

// Turns its variadic arguments into the va_list that stringvprintf takes.
std::string vformat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string s = stringvprintf(format, args);
    va_end(args);
    return s;
}

TEST(TarvoHelpers, Formatting)
{
    EXPECT_EQ(tarvo_format_number("%#llx", 31), "0x1f");
    // The width asks for 100 characters, but the result stops at 79.
    EXPECT_EQ(tarvo_format_number("%0100llu", 1).size(), 79u);
    EXPECT_EQ(tarvo_format_uint(31, 0, true, true), "0x1f");
    // The width covers the digits only, so the padding lands between "0x" and them.
    EXPECT_EQ(tarvo_format_uint(31, 4, true, false), "0x  1F");
    // The second argument selects steps of 1024: 1536 / 1024 = 1.5. The calls below with false use
    // steps of 1000.
    EXPECT_EQ(tarvo_format_prefixed(1, true, false, 1536), "  1.5 k");
    EXPECT_EQ(tarvo_format_prefixed(2, false, false, 12), " 12.00 ");
    EXPECT_EQ(tarvo_format_prefixed(0, false, false, 999), " 999 ");
    EXPECT_EQ(tarvo_format_prefixed(0, false, false, 1000), "   1 k");
    EXPECT_EQ(tarvo_format_prefixed(0, false, false, 0.001), "   1 m");
    // Zero never reaches 1 at any scale and so ends with the smallest prefix.
    EXPECT_EQ(tarvo_format_prefixed(0, false, false, 0), "   0 y");
    EXPECT_EQ(tarvo_format_prefixed(3, false, true, 42), "  42 ");
    EXPECT_EQ(vformat("%s-%d", "x", 5), "x-5");
    EXPECT_EQ(vformat("%s", std::string(5000, 'z').c_str()).size(), 5000u);
}

TEST(TarvoHelpers, EnvironmentPidAndThreadName)
{
    // The prefix picks the base, so "010" is octal 8, and parsing stops at the first unfit
    // character. A set but unreadable value gives 0; the default of 7 is for an unset variable.
    const struct {
        const char* value;
        uint64_t expected;
    } cases[] = {{"0x20", 32}, {"010", 8}, {"12abc", 12}, {"junk", 0}};
    for (const auto& c : cases) {
        ASSERT_TRUE(KVEnvironmentVariables::set_env_nonempty("TARVO_HELPERS_TEST_U64", c.value));
        EXPECT_EQ(tarvo_getenvU64("TARVO_HELPERS_TEST_U64", 7), c.expected) << c.value;
    }
    KVEnvironmentVariables::unset_env("TARVO_HELPERS_TEST_U64");
    EXPECT_EQ(tarvo_getenvU64("TARVO_HELPERS_TEST_U64", 7), 7u);
    EXPECT_EQ(tarvo_getpid(), static_cast<int64_t>(getpid()));

    std::string name;
    // Runs in a thread of its own, so the name of the thread running the tests stays unchanged.
    // The name is read only after join().
    std::thread t([&] {
        tarvo_setThreadName("abcdefghijklmnopqrst");
        char buf[32] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        name = buf;
    });
    t.join();
    // Linux keeps 16 bytes with the terminator, so 15 of the 20 letters remain.
    EXPECT_EQ(name, "abcdefghijklmno");
}

TEST(TarvoHelpers, Sha1OfTheWebSocketSampleKey)
{
    // RFC 6455 section 1.3: the accept value of the sample handshake.
    ASSERT_TRUE(tarvo_loadSha1());
    const std::string accept = tarvo_base64Encode(
        tarvo_sha1("dGhlIHNhbXBsZSBub25jZQ==" + std::string("258EAFA5-E914-47DA-95CA-C5AB0DC85B11")));
    EXPECT_EQ(accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    // tarvo_sha1 returns the 20 raw bytes, not text, hence hex().
    EXPECT_EQ(hex(tarvo_sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([] { EXPECT_EQ(tarvo_sha1("").size(), 20u); });
    for (auto& t : threads)
        t.join();
}

TEST(TarvoHelpers, Base64)
{
    EXPECT_EQ(tarvo_base64Encode(""), "");
    EXPECT_EQ(tarvo_base64Encode("abc"), "YWJj");
    EXPECT_EQ(tarvo_base64Encode("ab"), "YWI=");
    EXPECT_EQ(tarvo_base64Encode("a"), "YQ==");
}

TEST(TarvoHelpers, Base64AndSha1AgreeWithPython)
{
    // A fixed seed, so a failing input comes back on the next run.
    std::mt19937_64 rng(1234);
    std::vector<std::string> inputs;
    for (int i = 0; i < 300; ++i) {
        std::string s(rng() % 200, '\0');
        for (char& c : s)
            c = static_cast<char>(rng());
        inputs.push_back(s);
    }
    const std::string in = std::string(PYX_TEST_BINARY_DIR) + "/u64json_digest_in.txt";
    {
        // The stream's scope ends before the peer starts, so everything is flushed by the time it
        // reads the file. Hex keeps newlines and NULs out of the line format, and "-" stands for
        // an empty input.
        std::ofstream f(in);
        for (const auto& s : inputs)
            f << (s.empty() ? "-" : hex(s)) << "\n";
    }
    const std::string cmd = pyxtest::pythonPeer("u64json_digest_peer.py") + " < " + pyxtest::shellQuote(in);
    const pyxtest::CommandResult r = pyxtest::runCommand(cmd);
    const std::string& output = r.output;
    ASSERT_EQ(r.status, 0) << output;
    std::istringstream lines(output);
    for (const auto& s : inputs) {
        std::string b64, sha;
        // Two tokens per input, in the order written. If the peer prints too few, both strings
        // stay empty and the comparisons fail.
        lines >> b64 >> sha;
        EXPECT_EQ(s.empty() ? "-" : tarvo_base64Encode(s), b64);
        EXPECT_EQ(hex(tarvo_sha1(s)), sha);
    }
}

TEST(TarvoHelpers, SharedObjects)
{
    std::unique_ptr<DsoHandle> dso;
    EXPECT_EQ(errorOf([&] { tarvo_dso_open(dso, "/nonexistent/libnothing.so"); }),
              "TarvoErrorExceptionString: Failed to open DSO \"/nonexistent/libnothing.so\"");
    EXPECT_EQ(dso, nullptr);
    // The text was checked above; this second attempt is for the error code.
    try {
        tarvo_dso_open(dso, "/nonexistent/libnothing.so");
    } catch (const tarvo::r0main::TarvoErrorException& e) {
        EXPECT_EQ(e.errorCode, tarvo::r0main::E_error_loading_dso);
    }
    tarvo_dso_open(dso, "libm.so.6");
    ASSERT_NE(dso, nullptr);
    EXPECT_NE(tarvo_dso_findSymbol(dso, "cos"), nullptr);
    try {
        tarvo_dso_findSymbol(dso, "no_such_symbol_here");
        ADD_FAILURE() << "absent symbol found";
    } catch (const tarvo::r0main::TarvoInternalError& e) {
        // rfind with position 0 tests for a prefix; what follows the colon is left open.
        EXPECT_EQ(e.getMessage().rfind("Failed to find symbol \"no_such_symbol_here\": ", 0), 0u) << e.getMessage();
        EXPECT_EQ(e.errorCode, tarvo::r0main::E_internal_error);
    }
    tarvo_dso_close(dso);
    EXPECT_EQ(dso, nullptr);

    // An object built here: its symbol is found and callable, an absent one is null.
    const std::string dir = std::string(PYX_TEST_BINARY_DIR);
    {
        // The scope closes the source file before gcc reads it.
        std::ofstream c(dir + "/tarvo_dso_sample.c");
        c << "int tarvo_dso_sample_answer(void) { return 42; }\n";
    }
    ASSERT_EQ(std::system(("gcc -shared -fPIC -o " + pyxtest::shellQuote(dir + "/libtarvo_dso_sample.so") + " " +
                           pyxtest::shellQuote(dir + "/tarvo_dso_sample.c"))
                              .c_str()),
              0);
    tarvo_dso_open(dso, dir + "/libtarvo_dso_sample.so");
    auto* answer = reinterpret_cast<int (*)()>(tarvo_dso_findSymbol(dso, "tarvo_dso_sample_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    // An absent symbol is reported by an exception here too, not by a null pointer.
    EXPECT_THROW(tarvo_dso_findSymbol(dso, "tarvo_dso_sample_question"), tarvo::r0main::TarvoInternalError);
    // From here on answer points into an unloaded object and must not be called.
    dso.reset(); // the holder unloads the object by itself
}

} // namespace
