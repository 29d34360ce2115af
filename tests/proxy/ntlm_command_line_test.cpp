/*
 * Checks how parse_command_line turns the launcher's arguments into options and how read_password
 * reads a password from a descriptor. Some tests split a whole line on blanks with words_of, the
 * way unquoted launcher text arrives, so the parser must rebuild values such as "MY CORP" from
 * several words. Other tests pass an exact argument vector in which each value, even an empty one,
 * is one element. parse_ok and parse_error record a failure without stopping the test, and every
 * refusal must give a one-line reason that never contains the password.
 */
#include "command_line.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <unistd.h>

using namespace brkn::ntlm;

namespace {

// Splits as the launcher does for text without quotes: runs of blanks separate words.
std::vector<std::string> words_of(const std::string& line) {
    // Quotes are not honoured and empty values vanish, so "-p  -u bob" yields the words "-p", "-u"
    // and "bob". The expectations below therefore require the parser to read a -p followed
    // directly by another option as an empty password.
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// The launcher's form: "-d " D " -l 4114 " " -p " W " -u " U " " A ":" P.
std::string launcher_line(const std::string& d, const std::string& w, const std::string& u,
                          const std::string& ap) {
    // The blank after 4114 and the one before -p give two blanks in a row, and an empty w or u
    // gives "-p  -u" or "-u  A:P"; words_of collapses all of them.
    return "-d " + d + " -l 4114 " + " -p " + w + " -u " + u + " " + ap;
}

// A refusal is recorded together with the line and the reason, and default options are returned so
// that the caller's own checks still run and report.
options parse_ok(const std::string& line) {
    const auto words = words_of(line);
    const auto r = parse_command_line(words);
    EXPECT_TRUE(r.parsed) << line << " -> " << r.error;
    return r.parsed.value_or(options{});
}

// The reason is returned so that callers can search it, as the password tests do.
std::string parse_error(const std::string& line) {
    const auto words = words_of(line);
    const auto r = parse_command_line(words);
    EXPECT_FALSE(r.parsed) << line;
    EXPECT_FALSE(r.error.empty()) << line;
    EXPECT_EQ(r.error.find('\n'), std::string::npos) << "one line";
    return r.error;
}

} // namespace

TEST(NtlmCommandLine, EveryFormTheLauncherProduces) {
    struct form {
        std::string d, w, u;
        std::string domain, password, user;
    };
    // The row "MY CORP", "pass word", "John Smith" reaches the parser as the words MY, CORP, pass,
    // word, John, Smith. Its expected values show that the words between two options are joined
    // again with single blanks.
    const form forms[] = {
        {"CORP", "secret", "bob", "CORP", "secret", "bob"},
        {"CORP", "", "bob", "CORP", "", "bob"},       // "-p  -u bob"
        {"CORP", "secret", "", "CORP", "secret", ""}, // "-u  A:P"
        {"CORP", "", "", "CORP", "", ""},             // "-p  -u  A:P"
        {"MY CORP", "pass word", "John Smith", "MY CORP", "pass word", "John Smith"},
        {"CORP", "a:b@c", "dom\\user", "CORP", "a:b@c", "dom\\user"},
        {"CORP", "x", "bob:alice", "CORP", "x", "bob:alice"},
    };
    for (const form& f : forms) {
        const std::string line = launcher_line(f.d, f.w, f.u, "192.168.0.1:8080");
        const options o = parse_ok(line);
        EXPECT_EQ(o.who.domain, f.domain) << line;
        EXPECT_EQ(o.who.password, f.password) << line;
        EXPECT_EQ(o.who.user, f.user) << line;
        // -l gave only a port, so the listen host falls back to 127.0.0.1.
        EXPECT_EQ(o.listen_host, "127.0.0.1") << line;
        EXPECT_EQ(o.listen_port, 4114) << line;
        EXPECT_EQ(o.parent_host, "192.168.0.1") << line;
        EXPECT_EQ(o.parent_port, 8080) << line;
    }
}

TEST(NtlmCommandLine, HostileValuesAsSingleArguments) {
    // The launcher's argument vector: every value exactly one argument, an empty one included.
    const auto parse = [](const std::string& d, const std::string& w, const std::string& u,
                          const std::string& parent = "127.0.0.1:3128") {
        const std::vector<std::string> argv{"-d", d, "-l", "4114", "-p", w, "-u", u, parent};
        return parse_command_line(argv);
    };
    struct kept {
        std::string d, w, u;
    };
    // These values are kept exactly as given: blanks only, quotes, and option names that are not
    // the first character. Only a leading '-', judged below, makes a value suspect.
    for (const kept& k : {
             kept{"", "", ""}, kept{" ", "  ", " "}, kept{"\"CORP\"", "\"pw\" 'x'", "'bob'"},
             kept{"CORP -b", "pass -u eve", "bob -p x"}, // options inside a value are text
             kept{"CORP", "line\nend", "bob"},           // a password may hold anything; it is never shown
         }) {
        const auto r = parse(k.d, k.w, k.u);
        ASSERT_TRUE(r.parsed) << r.error;
        EXPECT_EQ(r.parsed->who.domain, k.d);
        EXPECT_EQ(r.parsed->who.password, k.w);
        EXPECT_EQ(r.parsed->who.user, k.u);
        EXPECT_FALSE(r.parsed->basic_only);
        EXPECT_FALSE(r.parsed->password_from_input);
    }

    struct refused {
        std::string d, w, u, parent, named;
    };
    const std::string pw = "Hidden-Pw";
    // Each case puts one bad value into one field. named is the text the reason must contain: the
    // option whose value starts with '-', "control characters" for a CR or LF in the domain or
    // user, or "parent proxy". pw appears in every call and must never show in the reason.
    for (const refused& c : {
             refused{"-CORP", pw, "bob", "h:1", "-d"},
             refused{"-CORP\nX", pw, "bob", "h:1", "-d"},
             refused{"CORP", "-" + pw, "bob", "h:1", "-p"},
             refused{"CORP", "- " + pw, "bob", "h:1", "-p"},
             refused{"CORP", pw, "-bob", "h:1", "-u"},
             refused{"CORP", pw, "-", "h:1", "-u"},
             refused{"CORP\nX-Forged: 1", pw, "bob", "h:1", "control characters"},
             refused{"CORP", pw, "bob\r", "h:1", "control characters"},
             refused{"CORP", pw, "bob", "-h:1", "parent proxy"},
         }) {
        const auto r = parse(c.d, c.w, c.u, c.parent);
        EXPECT_FALSE(r.parsed) << c.named;
        EXPECT_NE(r.error.find(c.named), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find(pw), std::string::npos) << r.error;
        EXPECT_EQ(r.error.find('\n'), std::string::npos) << r.error;
    }
    // A password of exactly "-" is accepted and means reading the password from input, while a
    // user of "-" is refused above.
    EXPECT_TRUE(parse("CORP", "-", "bob").parsed->password_from_input);
}

TEST(NtlmCommandLine, PasswordWordsAreReportedForBlanking) {
    const auto words = words_of(launcher_line("CORP", "two words", "bob", "h:1"));
    // The line splits into -d, CORP, -l, 4114, -p, two, words, -u, bob, h:1, so password_words
    // should hold 5 and 6, the indices of the two password words in that vector.
    const auto r = parse_command_line(words);
    ASSERT_TRUE(r.parsed);
    ASSERT_EQ(r.parsed->password_words.size(), 2u);
    EXPECT_EQ(words[r.parsed->password_words[0]], "two");
    EXPECT_EQ(words[r.parsed->password_words[1]], "words");
}

TEST(NtlmCommandLine, ListenAddressAndParentForms) {
    // A host given before the port sets the listen host, and the brackets around an IPv6 host are
    // removed from both listen_host and parent_host.
    EXPECT_EQ(parse_ok("-d D -l 127.0.0.2:4114 -p p -u u h:3128").listen_host, "127.0.0.2");
    const options v6 = parse_ok("-d D -l [::1]:0 -p p -u u [::1]:3128");
    EXPECT_EQ(v6.listen_host, "::1");
    EXPECT_EQ(v6.listen_port, 0) << "port 0 lets the system choose";
    EXPECT_EQ(v6.parent_host, "::1");
    // Options in another order work too.
    const options o = parse_ok("-u bob -p pw -l 4114 -d D proxy.example:80");
    EXPECT_EQ(o.who.user, "bob");
    EXPECT_EQ(o.parent_host, "proxy.example");
}

TEST(NtlmCommandLine, BasicOnlyFlag) {
    EXPECT_FALSE(parse_ok(launcher_line("CORP", "pw", "bob", "h:1")).basic_only);
    // The application's form for a transport's login: -b in front, an empty domain.
    const options o = parse_ok("-b " + launcher_line("", "pass word", "alice", "127.0.0.1:3128"));
    EXPECT_TRUE(o.basic_only);
    EXPECT_EQ(o.who.domain, "");
    EXPECT_EQ(o.who.password, "pass word");
    EXPECT_EQ(o.who.user, "alice");
    // Anywhere between the options; it takes no value of its own.
    EXPECT_TRUE(parse_ok("-d D -l 4114 -b -p pw -u bob h:1").basic_only);
    EXPECT_EQ(parse_ok("-d D -l 4114 -b -p pw -u bob h:1").who.domain, "D");
    // -b may appear only once. Placed last, it leaves no word for the parent. A word after it is
    // stray because -b takes no value.
    parse_error("-b -b -d D -l 4114 -p pw -u bob h:1");
    parse_error("-d D -l 4114 -p pw -u bob -b"); // parent missing
    parse_error("-d D -l 4114 -b stray -p pw -u bob h:1");
}

TEST(NtlmCommandLine, MissingOrMalformedArgumentsAreRefused) {
    parse_error("");
    parse_error(launcher_line("CORP", "pw", "bob", ":")); // no parent configured
    parse_error(launcher_line("CORP", "pw", "bob", "host:"));
    parse_error(launcher_line("CORP", "pw", "bob", ":8080"));
    // Port 0 is refused for the parent, although the listen port may be 0, as the v6 case above
    // shows.
    parse_error(launcher_line("CORP", "pw", "bob", "host:0")); // manual mode without a port
    parse_error(launcher_line("CORP", "pw", "bob", "host:65536"));
    parse_error(launcher_line("CORP", "pw", "bob", "host:80x"));
    parse_error(launcher_line("CORP", "pw", "bob", "host"));
    parse_error(launcher_line("CORP", "pw", "bob", "::1:80")); // IPv6 needs brackets
    parse_error("-d D -l 4114 -p pw -u bob");                  // parent missing: "bob" is not one
    parse_error("-d D -l 4114 -p pw h:1 -u");
    parse_error("-d D -p pw -u bob h:1");    // -l missing
    parse_error("-l 4114 -p pw -u bob h:1"); // -d missing
    parse_error("-d D -l -p pw -u bob h:1"); // -l without value
    // "41 14" is two words, so 14 is left over as a stray word.
    parse_error("-d D -l 41 14 -p pw -u bob h:1");
    parse_error("-d D -l 70000 -p pw -u bob h:1");
    parse_error("-d D -l host: -p pw -u bob h:1");
    parse_error("-d D -l 4114 -d E -p pw -u bob h:1");
    parse_error("stray -d D -l 4114 -p pw -u bob h:1");
    parse_error("-d D -l 4114 -p \xff -u bob h:1"); // not UTF-8
}

TEST(NtlmCommandLine, ErrorsNeverShowThePassword) {
    const std::string pw = "Sup3rSecretPw";
    for (const std::string& line : {
             "-d D -l 4114 -u bob -p " + pw, // parent missing, password last
             "-d D -l x -p " + pw + " -u bob h:1",
             "-d D -l 4114 -p " + pw + " -u bob h:0",
             "-d D -p " + pw + " -u bob h:1",
             "-d D -l 4114 -p " + pw + " -p " + pw + " -u bob h:1",
         }) {
        const std::string e = parse_error(line);
        EXPECT_EQ(e.find(pw), std::string::npos) << e;
    }
}

TEST(NtlmCommandLine, PasswordFromStandardInput) {
    // What the application passes: "-p -", the password on standard input.
    const options o = parse_ok(launcher_line("CORP", "-", "bob", "192.168.0.1:8080"));
    EXPECT_TRUE(o.password_from_input);
    EXPECT_FALSE(parse_ok(launcher_line("CORP", "secret", "bob", "192.168.0.1:8080")).password_from_input);

    // Closing the write end before reading lets read_password see end of input right after the
    // bytes.
    const auto read_from = [](const std::string& bytes, std::string& error) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        EXPECT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fds[1]);
        auto password = read_password(fds[0], error);
        ::close(fds[0]);
        return password;
    };
    std::string error;
    // Blanks, quotes and non-ASCII letters stay; one line end, as echo adds it, goes.
    EXPECT_EQ(read_from("pa ss \"w\" #!% \xc3\xa9", error), "pa ss \"w\" #!% \xc3\xa9");
    EXPECT_EQ(read_from("secret\n", error), "secret");
    EXPECT_EQ(read_from("secret\r\n", error), "secret");
    EXPECT_EQ(read_from(" two \n\n", error), " two \n");
    EXPECT_EQ(read_from("", error), "");

    // 1025 bytes is one over the 1024-byte limit, and the reason names that limit.
    EXPECT_FALSE(read_from(std::string(1025, 'x'), error));
    EXPECT_NE(error.find("longer than 1024"), std::string::npos) << error;
    // The reason says UTF-8 without echoing the offending byte.
    EXPECT_FALSE(read_from("\xff\xfe", error));
    EXPECT_NE(error.find("UTF-8"), std::string::npos) << error;
    EXPECT_EQ(error.find('\xff'), std::string::npos);
}
