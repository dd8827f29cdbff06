// krctl driven as a real process, the way a support engineer uses it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "KRClient/RegistryFixture.h"
#include "Support/Process.h"
#include "Support/TempFolder.h"
#include "ZR/MD5.h"

namespace {

using Json = nlohmann::ordered_json;

class KrctlTest : public ::testing::Test {
protected:
    krtest::ProcessResult Run(std::vector<std::string> args) const {
        std::vector<std::string> argv = {KRCTL_PATH, "--base-folder", temp.Sub("base"),
                                         "--log-file", temp.Sub("run.log")};
        argv.insert(argv.end(), args.begin(), args.end());
        return krtest::RunProcess(argv);
    }
    std::string Trim(std::string s) {
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    krtest::TempFolder temp;
};

TEST_F(KrctlTest, CreateNamesFolderByMd5AndShowReadsItBack) {
    auto r = Run({"cache", "create", "--main-folder", temp.Sub("P"), "--server", "https://srv",
                  "--path", "/F/Tower", "--user", "anna", "--token", "SECRET-123"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string md5 = MD5::Of("https://srv_/F/Tower_anna").GetAsZrString().Std();
    EXPECT_EQ(Trim(r.out), temp.Sub("P/" + md5));

    auto show = Run({"--json", "cache", "show", Trim(r.out)});
    ASSERT_EQ(show.exitCode, 0) << show.err;
    Json j = Json::parse(show.out);
    EXPECT_EQ(j["loginName"], "anna");
    EXPECT_EQ(j["projectPath"], "/F/Tower");
    EXPECT_EQ(j["xmlVersion"], 10);
    EXPECT_GT(j["modificationTime"].get<int>(), 0);

    // An older data version is shown with the defaults of its time.
    std::string old = krtest::WriteCacheInfo(temp.Sub("v5"), 5,
                                             {{"LoginName", "anna"}, {"ProjectName", "Tower"}});
    auto oldShow = Run({"--json", "cache", "show", old});
    ASSERT_EQ(oldShow.exitCode, 0) << oldShow.err;
    j = Json::parse(oldShow.out);
    EXPECT_EQ(j["xmlVersion"], 5);
    EXPECT_EQ(j["projectPath"], "Tower");
    EXPECT_EQ(j["projectVersion"], "14.0.0.0 (C-107)");

    // The token given on the command line is nowhere but in the login data.
    for (const std::string& text : {r.out, r.err, show.out, krtest::ReadFile(temp.Sub("run.log")),
                                    krtest::ReadFile(Trim(r.out) + "/CacheInfo.xml")})
        EXPECT_EQ(text.find("SECRET-123"), std::string::npos);
}

TEST_F(KrctlTest, SetOfAnEqualUserNameLeavesTheFileUntouched) {
    auto r = Run({"cache", "create", "--main-folder", temp.Sub("P"), "--server", "s", "--path",
                  "/p", "--user", "u"});
    std::string file = Trim(r.out) + "/CacheInfo.xml";
    ASSERT_EQ(Run({"cache", "set", Trim(r.out), "userName", "ärger"}).exitCode, 0);
    struct stat before {
    }, after{};
    stat(file.c_str(), &before);

    auto same = Run({"cache", "set", Trim(r.out), "userName", "ÄRGER"});
    EXPECT_EQ(same.exitCode, 0);
    EXPECT_NE(same.out.find("unchanged"), std::string::npos);
    stat(file.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);                    // neither replaced
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);  // nor rewritten

    EXPECT_EQ(Run({"cache", "set", Trim(r.out), "visitCount", "7"}).exitCode, 0);
    EXPECT_NE(krtest::ReadFile(file).find("<VisitCount>7</VisitCount>"), std::string::npos);
    EXPECT_NE(Run({"cache", "set", Trim(r.out), "visitCount", "-1"}).exitCode, 0);
}

TEST_F(KrctlTest, BadArgumentsGiveOneLineAndNonZeroExit) {
    for (std::vector<std::string> args : {std::vector<std::string>{"cache"},
                                          {"cache", "frobnicate"},
                                          {"cache", "show"},
                                          {"cache", "set", temp.Path(), "noSuchField", "1"},
                                          {"nosuch"},
                                          {"cache", "create", "--server"}}) {
        auto r = Run(args);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("krctl: ", 0), 0u) << r.err;
    }
    EXPECT_NE(Run({"cache", "show", temp.Sub("absent")}).exitCode, 0);
}

TEST_F(KrctlTest, LoginCommandsChangeTheStoreKeepItPrivateAndNeverShowTheToken) {
    auto refused = Run({"login", "add-server", "ftp://x"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("Failed to add server. Invalid Unique Server URL"),
              std::string::npos);

    ASSERT_EQ(Run({"login", "add-server", "https://srv", "--name", "Main"}).exitCode, 0);
    auto add = Run({"login", "add-user", "https://srv", "anna", "--token", "TOKEN-XYZ",
                    "--full-name", "Anna"});
    ASSERT_EQ(add.exitCode, 0) << add.err;
    ASSERT_EQ(Run({"login", "add-user", "https://srv", "bert"}).exitCode, 0);
    ASSERT_EQ(Run({"login", "set-active", "https://srv/", "anna"}).exitCode, 0);
    EXPECT_EQ(Run({"login", "set-active", "https://srv", "zed"}).exitCode, 1);
    EXPECT_EQ(Run({"login", "add-user", "https://other", "x"}).exitCode, 1);
    EXPECT_EQ(Run({"login", "add-user", "--help"}).exitCode, 0);
    EXPECT_EQ(Run({"login", "bogus"}).exitCode, 2);

    auto text = Run({"login", "list"});
    auto json = Run({"--json", "login", "list"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(text.out.find("token: yes"), std::string::npos);
    for (const std::string& out :
         {add.out, add.err, text.out, json.out, krtest::ReadFile(temp.Sub("run.log"))})
        EXPECT_EQ(out.find("TOKEN-XYZ"), std::string::npos);
    Json servers = Json::parse(json.out)["servers"];
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0]["friendlyName"], "Main");
    EXPECT_EQ(servers[0]["active"], true);
    EXPECT_EQ(servers[0]["users"],
              Json::parse(R"([{"name":"anna","fullName":"Anna","hasToken":true,"active":true},
                                                 {"name":"bert","fullName":"","hasToken":false,"active":false}])"));

    bool found = false;
    for (const auto& entry : std::filesystem::directory_iterator(temp.Sub("base"))) {
        if (!entry.is_regular_file()) continue;
        found = true;
        EXPECT_EQ(krtest::ModeOf(entry.path()), 0600u) << entry.path();
    }
    EXPECT_TRUE(found);
}

TEST_F(KrctlTest, ServerUrlWithAUserOrPasswordIsRefusedWithoutEchoAndNothingIsStored) {
    const std::string url = "https://anna:s3cr3t-pw@srv";
    const std::vector<std::vector<std::string>> commands = {
        {"cache", "create", "--main-folder", temp.Sub("P"), "--server", url, "--path", "/p",
         "--user", "anna"},
        {"login", "add-server", url},
        {"login", "add-user", url, "anna"},
        {"--create", "--data-folder", temp.Sub("data"), "registry", "find", "--server", url,
         "--user", "anna", "--path", "/p"},
        {"--create", "--data-folder", temp.Sub("data"), "registry", "set", "projectOpened",
         "--server", "https://anna@srv", "--user", "anna", "--path", "/p"},
    };
    for (const auto& args : commands) {
        auto r = Run(args);
        EXPECT_EQ(r.exitCode, 2) << args[0];
        EXPECT_NE(r.err.find("holds a user name or password"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ((r.out + r.err).find("s3cr3t"), std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(temp.Sub("P")));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp.Path())) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(krtest::ReadFile(entry.path()).find("s3cr3t"), std::string::npos) << entry.path();
    }
}

TEST_F(KrctlTest, ARecordWithAPathThatIsNotUtf8HidesNoOtherFromJson) {
    const std::string projects = temp.Sub("data/Projects");
    krtest::WriteCacheInfo(
        projects + "/good", 10,
        {{"PortalServerUrl", "https://srv"}, {"ProjectPath", "/Good"}, {"LoginName", "anna"}});
    krtest::WriteCacheInfo(projects + "/bad", 10,
                           {{"PortalServerUrl", "https://srv"},
                            {"ProjectPath", "/Bad\xff\xfe"},
                            {"LoginName", "anna"}});
    auto r = Run({"--data-folder", temp.Sub("data"), "--json", "registry", "list"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    Json list = Json::parse(r.out);  // valid UTF-8 throughout, or this throws
    ASSERT_EQ(list.size(), 2u) << r.out;
    std::set<std::string> paths;
    for (const auto& p : list) paths.insert(p["projectPath"].get<std::string>());
    // Each byte that is no UTF-8 stands as U+FFFD.
    EXPECT_EQ(paths, (std::set<std::string>{"/Good", "/Bad\xef\xbf\xbd\xef\xbf\xbd"}));
}

TEST_F(KrctlTest, DamagedOptionsFileFailsEveryCommandAtOnceWithOneLineAndStaysAsItIs) {
    const std::string data = temp.Sub("data");
    ASSERT_EQ(
        Run({"--create", "--data-folder", data, "options", "set", "periodTime", "12"}).exitCode, 0);
    const std::string file = data + "/KRDataOptions.xml";
    const std::string good = krtest::ReadFile(file);
    const std::vector<std::string> damages = {
        good.substr(0, good.size() / 2), "this is not xml",
        std::regex_replace(good, std::regex("<PeriodTime>12<"), "<PeriodTime>x<"),
        std::regex_replace(good, std::regex("<LastUsedDays>30<"), "<LastUsedDays>4294967296<"),
        std::regex_replace(good, std::regex("<LocalDataFolderPath>[^<]*</LocalDataFolderPath>"),
                           "<LocalDataFolder>%%junk</LocalDataFolder>")};
    for (const std::string& damage : damages) {
        krtest::WriteFile(file, damage);
        for (std::vector<std::string> command : {std::vector<std::string>{"options", "show"},
                                                 {"options", "set", "periodTime", "7"},
                                                 {"registry", "list"},
                                                 {"--json", "registry", "list"}}) {
            command.insert(command.begin(), {"--data-folder", data});
            auto start = std::chrono::steady_clock::now();
            auto r = Run(command);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
            EXPECT_EQ(r.exitCode, 1) << command[2] << " " << damage;
            EXPECT_EQ(r.out, "");  // no defaults shown as if they were read
            const std::string says = "cannot read " + file +
                                     ": the file is damaged; it was left as it is (repair or "
                                     "remove it)";
            if (command[2] == "--json")
                EXPECT_EQ(Json::parse(r.err)["error"], says);
            else
                EXPECT_EQ(r.err, "krctl: " + says + "\n");
            EXPECT_EQ(krtest::ReadFile(file), damage);
        }
    }
}

}  // namespace
