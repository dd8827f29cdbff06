// krctl driven as a real process, the way a support engineer uses it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "KRClient/CacheInfoFileBuilder.h"
#include "Support/Krctl.h"

namespace {

using Json = nlohmann::ordered_json;
using Words = std::vector<std::string>;

class KrctlTest : public krtest::KrctlRun {};

// The record's rules are the library's; here the command's output.
TEST_F(KrctlTest, CacheCreateSetAndShowARecordWithTimesInIso8601) {
    auto made = Run({"cache", "create", "--main-folder", temp.Sub("P"), "--server", "https://srv",
                     "--path", "/F/Tower", "--user", "anna"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string record =
        temp.Sub("P/" + krtest::CacheFolderName("https://srv", "/F/Tower", "anna"));
    EXPECT_EQ(made.out, record + "\n");
    ASSERT_EQ(Run({"cache", "set", record, "userName", "ärger"}).exitCode, 0);
    EXPECT_NE(Run({"cache", "set", record, "userName", "ÄRGER"}).out.find("unchanged"),
              std::string::npos);
    ASSERT_EQ(Run({"cache", "set", record, "visitCount", "7"}).exitCode, 0);
    ASSERT_EQ(Run({"cache", "set", record, "lastOpenProjectTime", "848727707"}).exitCode, 0);
    Json j = Json::parse(Run({"--json", "cache", "show", record}).out);
    EXPECT_EQ(j["loginName"], "anna");
    EXPECT_EQ(j["visitCount"], 7);
    EXPECT_EQ(j["lastOpenProjectTime"], 848727707);
    EXPECT_EQ(j["lastOpenProjectTimeText"], "2026-11-23T05:41:47Z");
    EXPECT_TRUE(std::regex_match(j["modificationTimeText"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    auto text = Run({"cache", "show", record});
    EXPECT_NE(text.out.find("848727707 (2026-11-23T05:41:47Z)"), std::string::npos) << text.out;
}

TEST_F(KrctlTest, MistakesGiveOneLineNamingWhatAndTheDocumentedExitCode) {
    const std::string record = krtest::WriteCacheInfo(temp.Sub("record"), 10, {});
    const std::string absent = temp.Sub("absent");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"--data-folder", absent, "registry", "list"}, 2, "No such file or directory"},
        {{"cache", "set", record, "visitCount", "many"}, 2, "visitCount: 'many' is not a number"},
        {{"cache", "set", record, "visitCount", "-1"}, 2, "not a number from 0 to 4294967295"},
        {{"cache", "set", record, "noSuchField", "1"}, 2, "unknown field 'noSuchField'"},
        // Global options after the command, and the errno text of a file failure.
        {{"cache", "show", absent, "--data-folder", temp.Path()},
         1,
         "cannot open " + absent + "/CacheInfo.xml: No such file or directory"},
        // -- ends the options: "--json" is the folder's name here.
        {{"cache", "show", "--", "--json"}, 1, "--json/CacheInfo.xml: No such file or directory"},
    };
    for (const Case& c : cases) {
        auto r = Run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("krctl: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // A mistyped data folder is not made; --create makes it, private.
    EXPECT_FALSE(std::filesystem::exists(absent));
    auto made = Run({"--create", "--data-folder", absent, "registry", "list"});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(krtest::ModeOf(absent), 0700u);

    // With --json the error is an object on standard error, with the exit code.
    EXPECT_EQ(Json::parse(Run({"--json", "cache", "show", absent}).err)["code"], 1);
}

// Every level's help is found by the command line test; here its exit code and form.
TEST_F(KrctlTest, VersionAndHelp) {
    auto version = Run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("krctl 0.", 0), 0u) << version.out;
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--help"}, {"cache", "set", "-h"}}) {
        auto help = Run(args);
        EXPECT_EQ(help.exitCode, 0) << args.back();
        EXPECT_NE(help.out.find("Usage: krctl"), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("Exit codes: 0 done; 1"), std::string::npos);
    }
}

TEST_F(KrctlTest, LoginCommandsChangeTheStore) {
    ASSERT_EQ(Run({"login", "add-server", "https://srv", "--name", "Main"}).exitCode, 0);
    auto add = Run({"login", "add-user", "https://srv", "anna", "--token", "TOKEN-XYZ",
                    "--full-name", "Anna"});
    ASSERT_EQ(add.exitCode, 0) << add.err;
    ASSERT_EQ(Run({"login", "add-user", "https://srv", "bert"}).exitCode, 0);
    ASSERT_EQ(Run({"login", "set-active", "https://srv/", "anna"}).exitCode, 0);
    EXPECT_EQ(Run({"login", "set-active", "https://srv", "zed"}).exitCode, 1);
    EXPECT_EQ(Run({"login", "add-user", "https://other", "x"}).exitCode, 1);

    EXPECT_NE(Run({"login", "list"}).out.find("token: yes"), std::string::npos);
    auto json = Run({"--json", "login", "list"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    Json servers = Json::parse(json.out)["servers"];
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0]["friendlyName"], "Main");
    EXPECT_EQ(servers[0]["active"], true);
    EXPECT_EQ(servers[0]["users"],
              Json::parse(R"([{"name":"anna","fullName":"Anna","hasToken":true,"active":true},
                              {"name":"bert","fullName":"","hasToken":false,"active":false}])"));
}

TEST_F(KrctlTest, ARecordNotInUtf8HidesNoOtherFromJson) {
    const std::string projects = Data() + "/Projects";
    for (const char* path : {"/Good", "/Bad\xff\xfe"})
        krtest::WriteCache(projects, std::string(path).substr(1, 3), "https://srv", path, "anna");
    auto r = Run({"--data-folder", Data(), "--json", "registry", "list"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Json list = Json::parse(r.out);  // valid UTF-8 throughout, or this throws
    std::set<std::string> paths;
    for (const auto& p : list) paths.insert(p["projectPath"].get<std::string>());
    // Each byte that is no UTF-8 stands as U+FFFD.
    EXPECT_EQ(paths, (std::set<std::string>{"/Good", "/Bad\xef\xbf\xbd\xef\xbf\xbd"}));
}

// Which damage the reader refuses is its own test's; here every command stops at once.
TEST_F(KrctlTest, DamagedOptionsFileFailsEveryCommandAtOnceWithOneLineAndStaysAsItIs) {
    ASSERT_EQ(
        Run({"--create", "--data-folder", Data(), "options", "set", "periodTime", "12"}).exitCode,
        0);
    const std::string file = Data() + "/KRDataOptions.xml";
    const std::string damage = krtest::ReadFile(file).substr(0, 40);
    const std::string says =
        "cannot read " + file + ": the file is damaged; it was left as it is (repair or remove it)";
    krtest::WriteFile(file, damage);
    for (std::vector<std::string> command : {std::vector<std::string>{"options", "show"},
                                             {"options", "set", "periodTime", "7"},
                                             {"registry", "list"},
                                             {"--json", "registry", "list"}}) {
        command.insert(command.begin(), {"--data-folder", Data()});
        auto r = Run(command);
        EXPECT_EQ(r.exitCode, 1) << command[2];
        EXPECT_EQ(r.out, "");  // no defaults shown as if they were read
        if (command[2] == "--json")
            EXPECT_EQ(Json::parse(r.err)["error"], says);
        else
            EXPECT_EQ(r.err, "krctl: " + says + "\n");
        EXPECT_EQ(krtest::ReadFile(file), damage);
    }
}

// The command line: each mistake gets krctl's own one line and exit 2, and a
// word typed in the wrong place, which may be a token, is never repeated.
class KrctlCommandLineTest : public krtest::KrctlRun {
protected:
    // Every command krctl has, found through the help of each level: the words
    // that reach it, with a value for each of its positionals, so that one word
    // more is one too many.
    void FindCommands(const Words& words, std::vector<Words>& commands) const {
        Words ask = words;
        ask.push_back("--help");
        std::istringstream help(Run(ask).out);
        Words reach = words, subcommands;
        std::string line;
        bool inSubcommands = false;
        while (std::getline(help, line)) {
            if (line.rfind("Usage: krctl", 0) == 0) {
                // "Usage: krctl emulate [OPTIONS] SCENARIO SUBCOMMAND"
                std::istringstream usage(line.substr(line.find(']') + 1));
                for (std::string word; usage >> word;)
                    if (word != "SUBCOMMAND") reach.push_back("value");
            } else if (line == "Subcommands:") {
                inSubcommands = true;
            } else if (inSubcommands && line.size() > 2 && line.rfind("  ", 0) == 0 &&
                       line[2] != ' ') {
                subcommands.push_back(line.substr(2, line.find(' ', 2) - 2));
            } else if (line.empty()) {
                inSubcommands = false;
            }
        }
        if (subcommands.empty()) commands.push_back(reach);
        for (const std::string& sub : subcommands) {
            Words next = reach;
            next.push_back(sub);
            FindCommands(next, commands);
        }
    }
};

TEST_F(KrctlCommandLineTest, NoWordInTheWrongPlaceIsRepeatedByAnyCommand) {
    std::vector<Words> commands;
    FindCommands({}, commands);
    ASSERT_GE(commands.size(), 20u);
    ASSERT_NE(
        std::find(commands.begin(), commands.end(), Words{"login", "add-user", "value", "value"}),
        commands.end());

    const std::string secret = "S3NT1NEL-rt-0042";
    struct Place {
        Words before, after;
        bool json = false;
    };
    const std::vector<Place> places = {
        {{}, {secret}},               // a word too many
        {{secret}, {}},               // a stray word before the command
        {{"--token=" + secret}, {}},  // an option the command has, where it has none
        {{}, {"--tokn=" + secret}},   // a mistyped option with its value
        {{}, {"--tokn", secret}},     // a mistyped option, then its value
        {{}, {"--", secret}},         // a word after the end of the options
        {{"--json"}, {"--tokn", secret}, true},
    };
    for (const Words& command : commands) {
        for (const Place& place : places) {
            Words args = place.before;
            args.insert(args.end(), command.begin(), command.end());
            args.insert(args.end(), place.after.begin(), place.after.end());
            auto r = Run(args);
            std::string line = args[0];
            for (std::size_t i = 1; i < args.size(); ++i) line += " " + args[i];
            EXPECT_EQ(r.exitCode, 2) << line << ": " << r.err;
            EXPECT_EQ((r.out + r.err).find(secret), std::string::npos) << line << ": " << r.err;
            EXPECT_TRUE(r.out.empty()) << line << ": " << r.out;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << line << ": " << r.err;
            if (place.json)
                EXPECT_EQ(Json::parse(r.err)["code"], 2) << line;
            else
                EXPECT_EQ(r.err.rfind("krctl: ", 0), 0u) << line << ": " << r.err;
        }
    }
}

TEST_F(KrctlCommandLineTest, EachMistakeNamesTheOptionOrThePositionOfTheWord) {
    globals.clear();  // positions count from the first word after krctl
    krtest::WriteFile(Log(), "");
    const Words project = {"--server", "https://srv", "--user", "anna", "--path", "/p"};
    auto with = [](Words a, const Words& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::string seconds = "needs a number of seconds from 0 to 86400";
    const std::vector<std::pair<Words, std::string>> cases = {
        {{"--base-folder", Base(), "login", "add-user", "https://srv", "anna", "TOKEN-X"},
         "argument 7 was not expected (see krctl login add-user --help)"},
        {{"--token=TOKEN-X", "login", "list"},
         "unknown option --token (see krctl login list --help)"},
        {with({"emulate", "S", "check"}, with(project, {"--tokn", "TOKEN-X"})),
         "unknown option --tokn (see krctl emulate check --help)"},
        {{"login", "list", "-tTOKEN-X"}, "unknown option -t (see krctl login list --help)"},
        {{"login", "list", "--to\x1b[2Jken"},
         "unknown option --to\\x1b[2Jken (see krctl login list --help)"},
        {with({"registry", "set", "visitCount", "5", "6"}, project),
         "argument 5 was not expected (see krctl registry set --help)"},
        {{"nosuch"}, "argument 1 is not a command (see krctl --help)"},
        {{"cache", "frobnicate"}, "argument 2 is not a command (see krctl cache --help)"},
        // The refusal is the library's; the line leaves the secret out.
        {{"login", "add-user", "https://anna:s3cr3t-pw@srv", "anna", "--token", "s3cr3t-token"},
         "the server URL holds a user name or password; give the server without them (users and "
         "their tokens go in with 'login add-user')"},
        {{"cache"}, "cache takes create, show, set (see krctl cache --help)"},
        {{"cache", "show"}, "cache show needs CACHE_FOLDER (see krctl cache show --help)"},
        {{"emulate"}, "emulate needs SCENARIO (see krctl emulate --help)"},
        {{"cache", "create", "--main-folder"},
         "--main-folder needs a value (see krctl cache create --help)"},
        {with({"cache", "create", "--main-folder", "--server", "https://srv"}, project),
         "--main-folder needs a value, not an option"},
        {with({"cache", "create", "--main-folder", ""}, project), "--main-folder needs a value"},
        {{"registry", "find", "--server", "https://srv", "--user", "", "--path", "/p"},
         "--user needs a value"},
        {{"--lib-cache", "../elsewhere", "registry", "list"},
         "--lib-cache needs the name of a folder in --data-folder, not a path"},
        {{"--base-folder", "a", "--base-folder", "b", "login", "list"},
         "--base-folder is given more than once (see krctl login list --help)"},
        {{"--json=yes", "login", "list"}, "--json takes no value (see krctl --help)"},
        {{"--wait", "-1", "registry", "list"}, "--wait " + seconds},
        {{"--wait", "abc", "registry", "list"}, "--wait " + seconds},
        {{"--wait", "1e400", "registry", "list"}, "--wait " + seconds},
        {{"--wait", "nan", "registry", "list"}, "--wait " + seconds},
        {{"lock", "hold", "--seconds", "86400.5"}, "--seconds " + seconds},
        // Mistakes found after parsing exit 2 as well, in every command.
        {{"--base-folder", Log(), "login", "list"}, "--base-folder " + Log() + " is not a folder"},
        {with({"--base-folder", Base(), "cache", "create", "--main-folder", Data()},
              {"--server", "ftp://srv", "--user", "anna", "--path", "/p"}),
         "the server URL must begin with http:// or https://"},
        {{"--base-folder", Base(), "--create", "--data-folder", Data(), "options", "set",
          "dataFolder", ""},
         "dataFolder: a folder is named by a path, not an empty word"},
    };
    for (const auto& [args, says] : cases) {
        auto r = Run(args);
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_EQ(r.err, "krctl: " + says + "\n");
    }
    EXPECT_EQ(Json::parse(Run({"--json"}).err)["error"],
              "no command given; krctl takes cache, login, registry, options, lock, doctor, "
              "emulate, mail (see krctl --help)");

    // krctl alone shows how to use it.
    auto bare = Run({});
    EXPECT_EQ(bare.exitCode, 2);
    EXPECT_NE(bare.err.find("Usage: krctl [OPTIONS] SUBCOMMAND"), std::string::npos) << bare.err;
    EXPECT_NE(bare.err.find("emulate"), std::string::npos);
}

}  // namespace
