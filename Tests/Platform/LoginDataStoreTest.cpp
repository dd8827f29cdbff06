// The login data: the store in memory, its file form, the merge of two
// writers, and the cache that keeps it on disc.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string_view>
#include <thread>
#include <tuple>

#include "IO/Internal/Env.h"
#include "KRCB/KRClientBase.h"
#include "KRCB/LoginDataStore.h"
#include "KRCB/Paths.h"
#include "Support/LibraryTest.h"
#include "ZR/Exceptions.h"
#include "ZR/Logger.h"

namespace {

using namespace KRCB::LoginDataStore;
using Kerrow::PortalServer::Client::Management::ServerInfo;
using Names = std::vector<std::string>;

LoginDataStore TwoServers() {
    LoginDataStore store;
    store.StoreServer(ServerInfo("https://a.example", "A", 26, 3), "https://a-alias.example/", "");
    store.StoreServer(ServerInfo("https://b.example", "B"), "https://b.example", "");
    store.AddUser("https://a.example", User("anna", "tok-anna", "Anna Berg"));
    store.AddUser("https://a.example", User("carl", "tok-carl", ""));
    return store;
}

// The call must throw E saying `part`, and quoting no secret of the input.
template <typename E = LoginDataStoreException, typename Call>
void ExpectThrowSaying(Call&& call, const std::string& part) {
    try {
        call();
        ADD_FAILURE() << "no exception, expected one saying " << part;
    } catch (const E& e) {
        const std::string& message = e.GetMessage().Std();
        EXPECT_NE(message.find(part), std::string::npos) << message;
        for (const char* secret : {"secret", "SENTINEL"})
            EXPECT_EQ(message.find(secret), std::string::npos) << message;
    }
}

std::string Nested(int depth, const std::string& open = "[", const std::string& close = "]") {
    std::string out;
    for (int i = 0; i < depth; ++i) out += open;
    for (int i = 0; i < depth; ++i) out += close;
    return out;
}

TEST(LoginDataStoreModel, ServerIsFoundByAnyOfItsUrlsIgnoringCaseAndTrailingSlash) {
    LoginDataStore store = TwoServers();
    ZR::PagedArray<ZR::UniString> client;
    client.Add("http://10.0.0.5:8080");
    store.AddClientConnections("HTTPS://A.EXAMPLE//", client);

    for (const char* url :
         {"https://a.example/", "HTTPS://A-ALIAS.example", "http://10.0.0.5:8080/"})
        EXPECT_EQ(store.GetServer(url).GetUniqueURL(), "https://a.example") << url;
    EXPECT_TRUE(store.IsSameServers("https://a-alias.example", "http://10.0.0.5:8080"));
    EXPECT_TRUE(store.IsSameServers("https://x.example/", "HTTPS://X.example"));  // unknown

    // Storing again by an alias updates the server instead of adding one.
    EXPECT_FALSE(store.StoreServer(ServerInfo("", "A2", 27, 0), "https://A-alias.example", ""));
    EXPECT_EQ(store.GetServerCount(), 2u);
    EXPECT_EQ(store.GetServer("https://a.example").GetMajorVersion(), 27);
    // An info without a friendly name keeps the one stored.
    store.StoreServer(ServerInfo("https://a.example", ""), "https://a.example", "");
    EXPECT_EQ(store.GetFriendlyName("https://a.example"), "A2");
    // A new server without a unique URL takes the URL it was reached by.
    EXPECT_TRUE(store.StoreServer(ServerInfo(), "https://c.example", ""));
    EXPECT_EQ(store.GetServer("https://c.example").GetUniqueURL(), "https://c.example");
    EXPECT_THROW(store.StoreServer(ServerInfo(), "", ""), LoginDataStoreException);
}

TEST(LoginDataStoreModel, UsersKeepOrderActiveSelectionFollowsDeletesAndMissingOnesThrowNamed) {
    LoginDataStore store = TwoServers();
    ExpectThrowSaying([&] { store.GetServer("https://zz.example"); }, "https://zz.example");
    ExpectThrowSaying([&] { store.DeleteUser("https://b.example", "anna"); }, "anna");
    ExpectThrowSaying([&] { store.GetActiveUser("https://b.example"); }, "active user");

    // Adding an existing user (any case) replaces its data in place.
    store.AddUser("https://a.example", User("ANNA", "tok-new", "Anna B."));
    ZR::PagedArray<User> users;
    store.GetUsers("https://a.example", users);
    ASSERT_EQ(users.GetSize(), 2u);
    EXPECT_EQ(users[0].GetRefreshToken(), "tok-new");
    EXPECT_EQ(users[1].GetUserName(), "carl");

    // Activating a user activates its server.
    store.SetActiveUser("https://a-alias.example", "Carl");
    EXPECT_EQ(store.GetActiveServer().GetUniqueURL(), "https://a.example");
    EXPECT_EQ(store.GetActiveUser("https://a.example").GetUserName(), "carl");
    store.DeleteUser("https://a.example", "carl");
    EXPECT_FALSE(store.HasActiveUser("https://a.example"));
    EXPECT_TRUE(store.HasActiveServer());

    // Deleting a server before the active one keeps the active one active.
    store.SetServerActive("https://b.example");
    store.DeleteServer("https://a.example");
    EXPECT_EQ(store.GetActiveServer().GetUniqueURL(), "https://b.example");
    EXPECT_FALSE(store.ContainsServer("https://a-alias.example"));
    store.DeleteServer("https://b.example");
    EXPECT_FALSE(store.HasActiveServer());
}

TEST(LoginDataStoreModel, UrlsWithAUserNameOrPasswordAreRefusedAndNeverShown) {
    ZR::CaptureLogSink log;
    ZR::ScopedLogSink scoped(log);
    for (const char* url : {"https://anna:secret@srv", "https://anna@srv:8080/p", "anna:secret@srv",
                            "http://:secret@srv?q"})
        EXPECT_TRUE(KRCB::HasUserInfo(url)) << url;
    for (const char* url : {"https://srv", "https://srv/a@b", "https://srv?x=a@b", "srv#@", ""})
        EXPECT_FALSE(KRCB::HasUserInfo(url)) << url;
    EXPECT_EQ(KRCB::WithoutUserInfo("https://anna:se@cret@srv:1/p@q"), "https://srv:1/p@q");

    LoginDataStore store = TwoServers();
    const LoginDataStore before = store;
    ZR::PagedArray<ZR::UniString> client;
    client.Add("http://10.0.0.5");
    client.Add("http://anna:secret@10.0.0.6");
    const std::tuple<ServerInfo, const char*, const char*> servers[] = {
        {ServerInfo(), "https://anna:secret@c.example", ""},
        {ServerInfo("https://c.example", "C"), "https://c.example", "https://x:secret@c.example"},
        {ServerInfo("https://u:secret@a.example", ""), "https://a.example", ""}};
    for (const auto& [info, url, alias] : servers)
        ExpectThrowSaying([&] { store.StoreServer(info, url, alias); }, "user name or password");
    ExpectThrowSaying([&] { store.AddClientConnections("https://a.example", client); },
                      "user name or password");
    EXPECT_EQ(store, before);
    ExpectThrowSaying([&] { store.GetServer("https://anna:secret@zz.example"); }, "");

    IO::Location location = IO::Location::FromPath("/kept");
    ExpectThrowSaying<ZR::IllegalArgumentException>(
        [&] { KRCB::CreateServerLocation(location, "https://anna:secret@srv", "anna", "tok"); },
        "");
    EXPECT_EQ(location, IO::Location::FromPath("/kept"));
    EXPECT_EQ(log.GetText().find("secret"), std::string::npos) << log.GetText();
}

TEST(LoginDataStoreJson, RoundTripsEverythingAndRefusesWhatItCantTake) {
    LoginDataStore store = TwoServers();
    ZR::PagedArray<ZR::UniString> client;
    client.Add("http://ünï.example");
    store.AddClientConnections("https://a.example", client);
    store.AddUser("https://b.example", User("zoë", "t\"o\\k\n", "Zoë Ωmega"));
    store.SetActiveUser("https://b.example", "zoë");
    store.SetActiveUser("https://a.example", "anna");
    EXPECT_EQ(LoginDataStore::FromJson(store.ToJson()), store);  // active ones included

    // What the store takes, the file gives back.
    LoginDataStore odd;
    odd.StoreServer(ServerInfo("https://o", ZR::UniString(std::string("a\0b", 3)), 2000000000, -5),
                    "https://o", "");
    odd.AddUser("https://o", User(ZR::UniString(std::string("n\0", 2)), "t", ""));
    EXPECT_EQ(odd.GetServer("https://o").GetMajorVersion(), LoginDataStore::kMaxVersionNumber);
    EXPECT_EQ(odd.GetServer("https://o").GetMinorVersion(), 0);
    EXPECT_EQ(LoginDataStore::FromJson(odd.ToJson()), odd);

    // Missing members are empty; an active user that isn't listed is dropped;
    // versions are cut to the largest stored; a repeated URL counts once.
    auto server = [](const std::string& members) {
        return R"({"formatVersion":1,"servers":[{"uniqueUrl":"https://s",)" + members + "}]}";
    };
    LoginDataStore sparse = LoginDataStore::FromJson(server(
        R"("activeUser":"ghost","majorVersion":999999,"commonConnections":["https://S/","https://t","https://T/"])"));
    EXPECT_EQ(sparse.GetServer("https://s").GetFriendlyName(), "");
    EXPECT_FALSE(sparse.HasActiveUser("https://s"));
    EXPECT_FALSE(sparse.HasActiveServer());
    EXPECT_EQ(sparse.GetServer("https://s").GetMajorVersion(), LoginDataStore::kMaxVersionNumber);
    EXPECT_EQ(sparse.GetServer("https://s").GetCommonConnections().GetSize(), 1u);

    // Hostile input is refused without quoting the file.
    const std::string head = R"({"formatVersion":1,"x":)";
    const std::string deep = head + Nested(LoginDataStore::kMaxDepth - 1) + "}";
    EXPECT_NO_THROW(LoginDataStore::FromJson(deep));  // the root plus 31 lists: the limit
    // One row per check; the fuzz target covers the breadth of hostile bytes.
    std::vector<std::string> bad = {head + "[" + deep.substr(head.size()),
                                    Nested(1000000, "{\"a\":", ""),
                                    "{\"formatVersion\":1,\"friendlyName\":\"\xff\"}"};
    for (const char* text :
         {"", "[]", R"({"formatVersion":2})", R"({"formatVersion":1,"servers":{}})",
          R"({"formatVersion":4294967297})", R"({"formatVersion":1,"servers":[{"uniqueUrl":5}]})",
          R"({"formatVersion":1,"servers":[{"uniqueUrl":""}]})",
          R"({"formatVersion":1,"servers":[{"uniqueUrl":"https://u:secret@s"}]})"})
        bad.push_back(text);
    for (const char* members :
         {R"("users":[{"userName":""}])", R"("majorVersion":18446744073709551615)",
          R"("minorVersion":-1)", R"("majorVersion":1000000)", R"("majorVersion":2.0)",
          R"("commonConnections":["https://anna:secret@s2"])",
          R"("users":[{"userName":"u","refreshToken":"SENTINEL-TOKEN"}] trailing)"})
        bad.push_back(server(members));
    for (const std::string& text : bad) {
        SCOPED_TRACE(text.substr(0, 200));
        ExpectThrowSaying([&] { LoginDataStore::FromJson(text); }, "");
    }
}

TEST(LoginDataStoreJson, LargeFilesLoadAndAnswer) {
    // Quadratic look-ups took minutes for these sizes, which shows as a test
    // timeout; the time itself is not asserted, since a loaded CI machine
    // would make that flaky.
    std::string users =
        R"({"formatVersion":1,"servers":[{"uniqueUrl":"https://s","activeUser":"USER99999","users":[)";
    for (int i = 0; i < 100000; ++i) users += R"({"userName":"user)" + std::to_string(i) + R"("},)";
    users += R"({"userName":"User7","fullName":"again"}]}]})";
    std::string servers = R"({"formatVersion":1,"servers":[)";
    for (int i = 0; i < 10000; ++i)
        servers += (i ? "," : "") + std::string(R"({"uniqueUrl":"https://s)") + std::to_string(i) +
                   R"(.example","commonConnections":["https://alias)" + std::to_string(i) +
                   R"(.example"]})";
    LoginDataStore manyServers = LoginDataStore::FromJson(servers + "]}");
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(manyServers.IsSameServers(ZR::UniString::Format("https://S%d.example/", i),
                                              ZR::UniString::Format("https://alias%d.example", i)));
    EXPECT_EQ(LoginDataStore::FromJson(manyServers.ToJson()), manyServers);

    const LoginDataStore manyUsers = LoginDataStore::FromJson(users);
    const Server& s = manyUsers.GetServer("https://s");
    ASSERT_EQ(s.GetUsers().GetSize(), 100000u);
    EXPECT_EQ(s.GetUsers()[7].GetFullName(), "again");  // a second entry replaces in place
    EXPECT_EQ(s.GetActiveUserName(), "user99999");
}

TEST(LoginDataStoreMerge, BothWritersKeepTheirChangesAndDeletesStand) {
    LoginDataStore base = TwoServers();
    base.SetActiveUser("https://a.example", "carl");

    LoginDataStore mine = base;
    mine.StoreServer(ServerInfo("https://c.example", "C"), "https://c.example", "");
    mine.SetRefreshToken("https://a.example", "anna", "mine-token");
    mine.DeleteUser("https://a.example", "carl");  // the active user goes with it
    mine.DeleteServer("https://b.example");

    LoginDataStore theirs = base;
    theirs.StoreServer(ServerInfo("https://d.example", "D"), "https://d.example", "");
    theirs.SetFullName("https://a.example", "anna", "Anna Theirs");
    theirs.SetRefreshToken("https://a.example", "carl", "their-carl");
    theirs.AddUser("https://b.example", User("bo", "t", ""));
    theirs.SetServerActive("https://d.example");

    LoginDataStore merged = LoginDataStore::Merge(base, mine, theirs);
    ZR::PagedArray<Server> servers;
    merged.GetServers(servers);
    ASSERT_EQ(servers.GetSize(), 3u);
    EXPECT_EQ(servers[1].GetUniqueURL(), "https://d.example");
    EXPECT_EQ(servers[2].GetUniqueURL(), "https://c.example");
    EXPECT_EQ(servers[0].GetUsers()[0], User("anna", "mine-token", "Anna Theirs"));
    EXPECT_FALSE(merged.ContainsUser("https://a.example", "carl"));
    EXPECT_FALSE(merged.HasActiveUser("https://a.example"));
    EXPECT_EQ(merged.GetActiveServer().GetUniqueURL(), "https://d.example");  // not changed here

    // Deleted there: the delete stands unless this side changed the entry.
    LoginDataStore gone = base;
    gone.DeleteServer("https://b.example");
    gone.DeleteUser("https://a.example", "anna");
    LoginDataStore touched = base;
    touched.SetFriendlyName("https://b.example", "B2");
    touched.SetFullName("https://a.example", "carl", "Carl");
    merged = LoginDataStore::Merge(base, touched, gone);
    EXPECT_EQ(merged.GetFriendlyName("https://b.example"), "B2");
    EXPECT_FALSE(merged.ContainsUser("https://a.example", "anna"));
    EXPECT_EQ(merged.GetFullName("https://a.example", "CARL"), "Carl");

    // Both added the same server: one server with the users of both.
    LoginDataStore one = base, two = base;
    one.StoreServer(ServerInfo("https://e.example", "E"), "https://e.example", "");
    one.AddUser("https://e.example", User("x", "tx", ""));
    two.StoreServer(ServerInfo("https://E.example/", ""), "https://e2.example", "");
    two.AddUser("https://e.example", User("y", "ty", ""));
    merged = LoginDataStore::Merge(base, one, two);
    EXPECT_EQ(merged.GetServerCount(), 3u);
    EXPECT_TRUE(merged.ContainsUser("https://e2.example", "x"));
    EXPECT_TRUE(merged.ContainsUser("https://e.example", "y"));
}

TEST(LoginProcessState, ActiveConnectionAppliesOnlyWhatTheStoreKnows) {
    ActiveConnection& active = ActiveConnection::GetInstance();
    LoginDataStore store = TwoServers();
    store.SetActiveUser("https://a.example", "anna");
    active.Set("https://unknown.example", "anna");
    active.GetActiveConnection(store);
    EXPECT_EQ(store.GetActiveServer().GetUniqueURL(), "https://a.example");

    active.Set("https://b.example", "nobody");  // known server, unknown user
    active.GetActiveConnection(store);
    EXPECT_FALSE(store.HasActiveUser("https://b.example"));

    active.SetPassword(
        ZR::Ref<ActiveConnectionData>::Make("https://a-alias.example", "carl", "fresh"));
    active.GetActiveConnection(store);
    EXPECT_EQ(store.GetActiveServer().GetUniqueURL(), "https://a.example");
    EXPECT_EQ(store.GetRefreshToken("https://a.example", "carl"), "fresh");

    active.Clear();
    LoginDataStore untouched = TwoServers();
    active.GetActiveConnection(untouched);
    EXPECT_FALSE(untouched.HasActiveServer());
}

TEST(LoginProcessState, ConnectionStatusIsKeyedByTheExactUrlAndUserText) {
    ConnectionStatusStore& status = ConnectionStatusStore::GetInstance();
    status.Clear();
    status.SetPortalServerStatus("https://a.example", PortalServerStatus::ConnectedVerifiedTls);
    EXPECT_EQ(status.GetPortalServerStatus("HTTPS://a.example"), PortalServerStatus::Unknown);
    status.SetUserStatus("https://a.example", "anna", UserStatus::AccessDenied);
    status.SetUserStatus("https://a.example", "Anna", UserStatus::Accessed);
    status.ClearUserStatus("https://a.example", "anna");
    EXPECT_EQ(status.GetUserStatus("https://a.example", "Anna"), UserStatus::Accessed);
}

// The operating system, but with the user's data folder given here, or none:
// no XDG_DATA_HOME, no HOME, no home in the user database.
class UserDataEnv : public IO::Env {
public:
    explicit UserDataEnv(std::string dataHome) : mDataHome(std::move(dataHome)) {}
    const char* GetVariable(const char* name) override {
        if (std::string_view(name) == "XDG_DATA_HOME")
            return mDataHome.empty() ? nullptr : mDataHome.c_str();
        if (std::string_view(name) == "HOME") return nullptr;
        return IO::Env::GetVariable(name);
    }
    std::string GetUserHome() override { return std::string(); }

private:
    std::string mDataHome;
};

class LoginDataStoreCacheTest : public krtest::LibraryTest {
protected:
    static LoginDataStoreCache& Cache() { return LoginDataStoreCache::GetInstance(); }
    std::string File() const { return BaseFolder() + "/LoginData.json"; }
};

TEST_F(LoginDataStoreCacheTest, SavedDataSurvivesAFreshCacheWithOwnerOnlyModesAndNoTempFiles) {
    // Folder and file made too open by someone else get restricted on save.
    ::chmod(BaseFolder().c_str(), 0755);
    krtest::WriteFile(File(), R"({"formatVersion":1})");
    ::chmod(File().c_str(), 0644);

    ZR::Ref<LoginDataStore> copy = Cache().GetLoginDataStoreCopy(OpenForWriting);
    *copy = TwoServers();
    copy->SetActiveUser("https://a.example", "anna");
    EXPECT_TRUE(Cache().SaveToFile(*copy));
    EXPECT_EQ(krtest::ModeOf(File()), 0600u);
    EXPECT_EQ(krtest::ModeOf(BaseFolder()), 0700u);

    Cache().ResetForTesting();
    ZR::Ref<LoginDataStore> again = Cache().GetLoginDataStoreCopy(OpenForReading);
    EXPECT_EQ(*again, *copy);
    // Copies are independent of each other and of the cache.
    again->DeleteServer("https://a.example");
    EXPECT_TRUE(Cache().GetLoginDataStoreCopy(OpenForReading)->ContainsServer("https://a.example"));
}

TEST_F(LoginDataStoreCacheTest, AChangeOnDiscIsSeenAndEachUnreadableFileIsSetAsideOnce) {
    Cache().SaveToFile(TwoServers());
    ASSERT_TRUE(Cache().GetLoginDataStoreCopy(OpenForReading)->ContainsServer("https://b.example"));
    // Another process replaces the file.
    LoginDataStore other;
    other.StoreServer(ServerInfo("https://c.example", "C"), "https://c.example", "");
    krtest::WriteFile(File(), other.ToJson());
    ZR::Ref<LoginDataStore> seen = Cache().GetLoginDataStoreCopy(OpenForReading);
    EXPECT_FALSE(seen->ContainsServer("https://b.example"));
    EXPECT_TRUE(seen->ContainsServer("https://c.example"));

    // Garbage with a token in it: kept aside, not used, not logged, not rewritten.
    const std::string garbage =
        R"({"formatVersion":1,"servers":[{"uniqueUrl":"https://d","users":[{"userName":"u","refreshToken":"SECRET-TOKEN"}]}]} trailing)";
    const std::string otherGarbage = R"({"formatVersion":1,"servers":[{"majorVersion":1e99}]})";
    ZR::Ref<LoginDataStore> before = Cache().GetLoginDataStoreCopy(OpenForWriting);
    krtest::WriteFile(File(), garbage);
    EXPECT_TRUE(Cache().GetLoginDataStoreCopy(OpenForReading)->IsEmpty());
    Cache().ResetForTesting();  // read again, as another process would
    EXPECT_TRUE(Cache().GetLoginDataStoreCopy(OpenForReading)->IsEmpty());
    EXPECT_EQ(krtest::ReadFile(File()), garbage);
    krtest::WriteFile(File(), otherGarbage);
    EXPECT_TRUE(Cache().GetLoginDataStoreCopy(OpenForReading)->IsEmpty());

    std::multiset<std::string> copies;
    for (const std::string& name : krtest::Listing(BaseFolder(), "LoginData.json.bad-")) {
        copies.insert(krtest::ReadFile(BaseFolder() + "/" + name));
        EXPECT_EQ(krtest::ModeOf(BaseFolder() + "/" + name), 0600u);
    }
    EXPECT_EQ(copies, (std::multiset<std::string>{garbage, otherGarbage}));
    EXPECT_TRUE(Logged("set aside"));
    EXPECT_FALSE(Logged("SECRET-TOKEN"));

    // The next save replaces the bad file, keeping all its store had: nobody
    // deleted what the damaged file lacks.
    before->SetFriendlyName("https://c.example", "C2");
    Cache().SaveToFile(*before);
    Cache().ResetForTesting();
    EXPECT_EQ(*Cache().GetLoginDataStoreCopy(OpenForReading), *before);
}

TEST_F(LoginDataStoreCacheTest, AFileTooLargeToReadOrALockInTheWayStopsSavesAndIsKept) {
    Cache().SaveToFile(TwoServers());
    const std::string saved = krtest::ReadFile(File());
    // Sparse: large without using the disc.
    std::filesystem::resize_file(File(), LoginDataStore::kMaxTextBytes + 1);
    // Reads keep the data they had; a save would overwrite what it never read.
    EXPECT_TRUE(Cache().GetLoginDataStoreCopy(OpenForReading)->ContainsServer("https://a.example"));
    ExpectThrowSaying([&] { Cache().SaveToFile(TwoServers()); }, "larger than 64 MiB");
    EXPECT_EQ(std::filesystem::file_size(File()), LoginDataStore::kMaxTextBytes + 1);

    // A folder where the lock file belongs is never removed.
    krtest::WriteFile(File(), saved);
    std::filesystem::remove(File() + ".lock");
    std::filesystem::create_directories(File() + ".lock/inside");
    EXPECT_THROW(Cache().SaveToFile(TwoServers()), LoginDataStoreException);
    EXPECT_TRUE(krtest::Exists(File() + ".lock/inside"));
    EXPECT_EQ(krtest::ReadFile(File()), saved);
}

TEST_F(LoginDataStoreCacheTest, FriendlyNameUpdatesAreWrittenByCheckSaveOnlyWhenPersisted) {
    Cache().SaveToFile(TwoServers());
    const std::string saved = krtest::ReadFile(File());
    Cache().UpdateFriendlyName("https://a-alias.example", "Memory only", false);
    Cache().CheckSave();
    EXPECT_EQ(krtest::ReadFile(File()), saved);

    Cache().UpdateFriendlyName("https://a.example", "Persisted", true);
    Cache().UpdateFriendlyName("https://unknown.example", "Ignored", true);
    // A write by another process before the save doesn't lose the update.
    LoginDataStore other = TwoServers();
    other.StoreServer(ServerInfo("https://c.example", "C"), "https://c.example", "");
    krtest::WriteFile(File(), other.ToJson());
    Cache().CheckSave();
    Cache().ResetForTesting();
    ZR::Ref<LoginDataStore> back = Cache().GetLoginDataStoreCopy(OpenForReading);
    EXPECT_EQ(back->GetFriendlyName("https://a.example"), "Persisted");
    EXPECT_TRUE(back->ContainsServer("https://c.example"));
    EXPECT_FALSE(back->ContainsServer("https://unknown.example"));

    ZR::UniString fullName;
    EXPECT_FALSE(Cache().GetFullName("https://a.example", "carl", fullName));  // empty full name
}

TEST_F(LoginDataStoreCacheTest, TheBaseFolderIsMadeOwnerOnlyAndWithoutOneLoginDataFailsClearly) {
    CloseKRClientBase();
    EXPECT_TRUE(Cache().GetLoginDataStoreCopy(OpenForReading).IsNull());  // not started: no store
    EXPECT_FALSE(Cache().SaveToFile(TwoServers()));
    EXPECT_FALSE(krtest::Exists(File()));

    // Its mode under any umask is tested with every file the library makes.
    {
        UserDataEnv env(temp.Sub("xdg"));
        IO::ScopedEnv scoped(env);
        EXPECT_TRUE(InitKRClientBase({}));
    }
    EXPECT_TRUE(krtest::Exists(temp.Sub("xdg/KRClientBase")));

    // Nowhere to keep it: no stand-in in a shared folder either.
    auto expectRefused = [](const char* reason) {
        ExpectThrowSaying([] { Cache().GetLoginDataStoreCopy(OpenForReading); }, reason);
        ExpectThrowSaying([] { Cache().SaveToFile(TwoServers()); }, reason);
    };
    {
        UserDataEnv env("");
        IO::ScopedEnv scoped(env);
        EXPECT_FALSE(InitKRClientBase({}));
    }
    EXPECT_TRUE(KRCB::IsStarted());
    EXPECT_TRUE(KRCB::GetBaseDataFolder().IsEmpty());
    expectRefused("There is no base folder");

    // A base folder that can't be made: the client runs without one, and the
    // login data says why instead of handing out nothing.
    krtest::WriteFile(temp.Sub("file"), "x");
    EXPECT_FALSE(InitKRClientBase({ZR::UniString("BaseFolder=" + temp.Sub("file/base"))}));
    EXPECT_TRUE(KRCB::GetBaseDataFolder().IsEmpty());
    expectRefused("file/base\" can't be made or used");
    Cache().CheckSave();  // nothing pending: quiet
}

// Tests that start threads; CI runs them under ThreadSanitizer too.
class LoginDataStoreCacheThreadTest : public LoginDataStoreCacheTest {};

TEST_F(LoginDataStoreCacheThreadTest, ConcurrentWritersInOneProcessLoseNothing) {
    constexpr int kThreads = 4, kUsers = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kUsers; ++i) {
                ZR::Ref<LoginDataStore> copy = Cache().GetLoginDataStoreCopy(OpenForWriting);
                ZR::UniString url = ZR::UniString::Format("https://t%d.example", t);
                copy->StoreServer(ServerInfo(url, "T"), url, "");
                copy->AddUser(url, User(ZR::UniString::Format("u%d", i), "tok", ""));
                Cache().SaveToFile(*copy);
                Cache().UpdateFriendlyName(url, ZR::UniString::Format("T%d", i), true);
                Cache().CheckSave();
            }
        });
    for (auto& thread : threads) thread.join();
    Cache().ResetForTesting();
    ZR::Ref<LoginDataStore> back = Cache().GetLoginDataStoreCopy(OpenForReading);
    ASSERT_EQ(back->GetServerCount(), static_cast<std::size_t>(kThreads));
    for (int t = 0; t < kThreads; ++t) {
        const Server& server = back->GetServer(ZR::UniString::Format("https://t%d.example", t));
        EXPECT_EQ(server.GetUsers().GetSize(), static_cast<std::size_t>(kUsers));
        EXPECT_EQ(server.GetFriendlyName(), ZR::UniString::Format("T%d", kUsers - 1));
    }
    EXPECT_EQ(krtest::Listing(BaseFolder()), (Names{"LoginData.json", "LoginData.json.lock"}));
}

}  // namespace
