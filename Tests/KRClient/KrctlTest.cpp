// krctl driven as a real process, the way a support engineer uses it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "KRClient/CacheInfoFileBuilder.h"
#include "Support/Krctl.h"

namespace {

using Json = nlohmann::ordered_json;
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

    // With --json the error is an object on standard error.
    auto json = Run({"cache", "set", record, "visitCount", "many", "--json"});
    EXPECT_EQ(json.exitCode, 2);
    Json error = Json::parse(json.err);
    EXPECT_EQ(error["code"], 2);
    EXPECT_NE(error["error"].get<std::string>().find("visitCount"), std::string::npos);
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

// The refusal is the library's; krctl's part is the exit code and a line without the secret.
TEST_F(KrctlTest, ServerUrlWithAUserOrPasswordIsRefusedWithoutEchoAndNothingIsStored) {
    const std::string url = "https://anna:s3cr3t-pw@srv";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"login", "add-user", url, "anna", "--token", "s3cr3t-token"},
          {"--create", "--data-folder", Data(), "registry", "find", "--server", url, "--user",
           "anna", "--path", "/p"}}) {
        auto r = Run(args);
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_NE(r.err.find("holds a user name or password"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ((r.out + r.err).find("s3cr3t"), std::string::npos);
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.Path())) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(krtest::ReadFile(entry.path()).find("s3cr3t"), std::string::npos) << entry.path();
    }
}

TEST_F(KrctlTest, ARecordNotInUtf8HidesNoOtherFromJson) {
    const std::string projects = Data() + "/Projects";
    for (const char* path : {"/Good", "/Bad\xff\xfe"})
        krtest::WriteCacheInfo(
            projects + "/" + std::string(path).substr(1, 3), 10,
            {{"PortalServerUrl", "https://srv"}, {"ProjectPath", path}, {"LoginName", "anna"}});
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

}  // namespace
