#include <gtest/gtest.h>

#include <chrono>

#include "KRCB/LoginDataStore.h"
#include "KRCB/Paths.h"
#include "ZR/Exceptions.h"

namespace {

using namespace KRCB::LoginDataStore;
using Kerrow::PortalServer::Client::Management::ServerInfo;

double SecondsOf(const std::function<void()>& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

LoginDataStore TwoServers() {
    LoginDataStore store;
    store.StoreServer(ServerInfo("https://a.example", "A", 26, 3), "https://a-alias.example/", "");
    store.StoreServer(ServerInfo("https://b.example", "B"), "https://b.example", "");
    store.AddUser("https://a.example", User("anna", "tok-anna", "Anna Berg"));
    store.AddUser("https://a.example", User("carl", "tok-carl", ""));
    return store;
}

TEST(LoginDataStoreModel, ServerIsFoundByAnyOfItsUrlsIgnoringCaseAndTrailingSlash) {
    LoginDataStore store = TwoServers();
    ZR::PagedArray<ZR::UniString> client;
    client.Add("http://10.0.0.5:8080");
    store.AddClientConnections("HTTPS://A.EXAMPLE//", client);

    for (const char* url :
         {"https://a.example/", "HTTPS://A-ALIAS.example", "http://10.0.0.5:8080/"})
        EXPECT_EQ(store.GetServer(url).GetUniqueURL(), "https://a.example") << url;
    EXPECT_FALSE(store.ContainsServer("https://a.example.org"));
    EXPECT_TRUE(store.IsSameServers("https://a-alias.example", "http://10.0.0.5:8080"));
    EXPECT_FALSE(store.IsSameServers("https://a.example", "https://b.example"));
    EXPECT_TRUE(store.IsSameServers("https://x.example/",
                                    "HTTPS://X.example"));  // unknown: plain URL compare

    // Storing again by an alias updates the server instead of adding one.
    EXPECT_FALSE(store.StoreServer(ServerInfo("", "A2", 27, 0), "https://A-alias.example", ""));
    EXPECT_EQ(store.GetServerCount(), 2u);
    EXPECT_EQ(store.GetFriendlyName("https://a.example"), "A2");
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
    auto expectThrow = [](auto&& call, const std::string& part) {
        try {
            call();
            ADD_FAILURE() << "no exception, expected one naming " << part;
        } catch (const LoginDataStoreException& e) {
            EXPECT_NE(e.GetMessage().Std().find(part), std::string::npos) << e.GetMessage().Std();
        }
    };
    expectThrow([&] { store.GetServer("https://zz.example"); }, "https://zz.example");
    expectThrow([&] { store.GetRefreshToken("https://a.example", "nobody"); }, "nobody");
    expectThrow([&] { store.DeleteUser("https://b.example", "anna"); }, "anna");
    expectThrow([&] { store.GetActiveServer(); }, "active server");
    expectThrow([&] { store.GetActiveUser("https://b.example"); }, "active user");
    EXPECT_FALSE(store.ContainsUser("https://zz.example", "anna"));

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
    EXPECT_EQ(store.GetServer("https://b.example").GetFriendlyName(), "B");
    store.DeleteServer("https://b.example");
    EXPECT_FALSE(store.HasActiveServer());
    EXPECT_TRUE(store.IsEmpty());
}

TEST(LoginDataStoreModel, UrlsWithAUserNameOrPasswordAreRefusedAndNeverShown) {
    for (const char* url : {"https://anna:secret@srv", "https://anna@srv:8080/p", "anna:secret@srv",
                            "http://:secret@srv?q"})
        EXPECT_TRUE(KRCB::HasUserInfo(url)) << url;
    for (const char* url : {"https://srv", "https://srv/a@b", "https://srv?x=a@b", "srv#@", ""})
        EXPECT_FALSE(KRCB::HasUserInfo(url)) << url;
    EXPECT_EQ(KRCB::WithoutUserInfo("https://anna:se@cret@srv:1/p@q"), "https://srv:1/p@q");

    LoginDataStore store = TwoServers();
    const LoginDataStore before = store;
    auto expectRefused = [&](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "not refused";
        } catch (const LoginDataStoreException& e) {
            EXPECT_NE(e.GetMessage().Std().find("user name or password"), std::string::npos);
            EXPECT_EQ(e.GetMessage().Std().find("secret"), std::string::npos)
                << e.GetMessage().Std();
        }
        EXPECT_EQ(store, before);
    };
    expectRefused([&] { store.StoreServer(ServerInfo(), "https://anna:secret@c.example", ""); });
    expectRefused([&] {
        store.StoreServer(ServerInfo("https://c.example", "C"), "https://c.example",
                          "https://x:secret@c.example");
    });
    expectRefused([&] {
        store.StoreServer(ServerInfo("https://u:secret@a.example", ""), "https://a.example", "");
    });
    ZR::PagedArray<ZR::UniString> client;
    client.Add("http://10.0.0.5");
    client.Add("http://anna:secret@10.0.0.6");
    expectRefused([&] { store.AddClientConnections("https://a.example", client); });
    try {
        store.GetServer("https://anna:secret@zz.example");
    } catch (const LoginDataStoreException& e) {
        EXPECT_EQ(e.GetMessage().Std().find("secret"), std::string::npos);
    }

    IO::Location location = IO::Location::FromPath("/kept");
    try {
        KRCB::CreateServerLocation(location, "https://anna:secret@srv", "anna", "tok");
        ADD_FAILURE() << "not refused";
    } catch (const ZR::IllegalArgumentException& e) {
        EXPECT_EQ(e.GetMessage().Std().find("secret"), std::string::npos);
    }
    EXPECT_EQ(location, IO::Location::FromPath("/kept"));
}

TEST(LoginDataStoreJson, RoundTripsEverythingAndRefusesWhatItCantTake) {
    LoginDataStore store = TwoServers();
    ZR::PagedArray<ZR::UniString> client;
    client.Add("http://ünï.example");
    store.AddClientConnections("https://a.example", client);
    store.AddUser("https://b.example", User("zoë", "t\"o\\k\n", "Zoë Ωmega"));
    store.SetActiveUser("https://b.example", "zoë");
    store.SetActiveUser("https://a.example", "anna");

    LoginDataStore back = LoginDataStore::FromJson(store.ToJson());
    EXPECT_EQ(back, store);
    EXPECT_EQ(back.GetActiveServer().GetUniqueURL(), "https://a.example");
    EXPECT_EQ(back.GetActiveUser("https://b.example").GetUserName(), "zoë");

    // Missing members are empty; an active user that isn't listed is dropped.
    LoginDataStore sparse = LoginDataStore::FromJson(
        R"({"formatVersion":1,"servers":[{"uniqueUrl":"https://s","activeUser":"ghost"}]})");
    EXPECT_EQ(sparse.GetServer("https://s").GetFriendlyName(), "");
    EXPECT_FALSE(sparse.HasActiveUser("https://s"));
    EXPECT_FALSE(sparse.HasActiveServer());

    for (const char* bad :
         {"", "[]", "{\"formatVersion\":2}", "{\"servers\":[]}",
          R"({"formatVersion":1,"servers":[{"uniqueUrl":5}]})",
          R"({"formatVersion":1,"servers":[{"uniqueUrl":""}]})",
          R"({"formatVersion":1,"servers":[{"uniqueUrl":"https://s","users":[{"userName":""}]}]})",
          R"({"formatVersion":1,"servers":{}})"})
        EXPECT_THROW(LoginDataStore::FromJson(bad), LoginDataStoreException) << bad;
}

TEST(LoginDataStoreJson, HostileNumbersNestingAndTextsAreRefusedWithoutQuotingTheFile) {
    auto server = [](const std::string& members) {
        return R"({"formatVersion":1,"servers":[{"uniqueUrl":"https://s",)" + members + "}]}";
    };
    const std::string deep = [](int levels) {
        return R"({"formatVersion":1,"x":)" + Repeat("[", levels) + Repeat("]", levels) + "}";
    }(LoginDataStore::kMaxDepth - 1);
    EXPECT_NO_THROW(LoginDataStore::FromJson(deep));  // the root plus 31 lists: the limit
    for (const std::string& bad : {
             server(R"("majorVersion":2147483648)"),
             server(R"("majorVersion":18446744073709551615)"),
             server(R"("minorVersion":-1)"),
             server(R"("majorVersion":1000000)"),
             server(R"("majorVersion":2.0)"),
             server(R"("majorVersion":1e400)"),
             std::string(R"({"formatVersion":4294967297})"),
             std::string(R"({"formatVersion":-9223372036854775808})"),
             R"({"formatVersion":1,"x":[)" + deep.substr(21),
             R"({"formatVersion":1,"x":)" + Repeat("[", 1000000) + Repeat("]", 1000000) + "}",
             Repeat("{\"a\":", 1000000),
             server(R"("commonConnections":["https://anna:secret@s2"])"),
             std::string(R"({"formatVersion":1,"servers":[{"uniqueUrl":"https://u:secret@s"}]})"),
             server(R"("users":[{"userName":"u","refreshToken":"SENTINEL-TOKEN"}] trailing)"),
             std::string("{\"formatVersion\":1,\"friendlyName\":\"\xff\"}"),
         }) {
        try {
            LoginDataStore::FromJson(bad);
            ADD_FAILURE() << "accepted: " << bad.substr(0, 200);
        } catch (const LoginDataStoreException& e) {
            const std::string& message = e.GetMessage().Std();
            EXPECT_EQ(message.find("SENTINEL"), std::string::npos) << message;
            EXPECT_EQ(message.find("secret"), std::string::npos) << message;
        }
    }
    LoginDataStore edge = LoginDataStore::FromJson(server(
        R"("majorVersion":999999,"minorVersion":0,"commonConnections":["https://S/","https://t","https://T/"])"));
    EXPECT_EQ(edge.GetServer("https://s").GetMajorVersion(), LoginDataStore::kMaxVersionNumber);
    EXPECT_EQ(edge.GetServer("https://s").GetCommonConnections().GetSize(), 1u);  // duplicates go

    // What the store takes, the file gives back.
    LoginDataStore odd;
    odd.StoreServer(ServerInfo("https://o", ZR::UniString(std::string("a\0b", 3)), 2000000000, -5),
                    "https://o", "");
    odd.AddUser("https://o", User(ZR::UniString(std::string("n\0", 2)), "t", ""));
    EXPECT_EQ(odd.GetServer("https://o").GetMajorVersion(), LoginDataStore::kMaxVersionNumber);
    EXPECT_EQ(odd.GetServer("https://o").GetMinorVersion(), 0);
    EXPECT_EQ(LoginDataStore::FromJson(odd.ToJson()), odd);
}

TEST(LoginDataStoreJson, LargeFilesLoadAndAnswerInLinearTime) {
    // Quadratic look-ups took minutes for these sizes; linear ones take well
    // under a second even in a sanitizer build.
    std::string users =
        R"({"formatVersion":1,"activeServer":"https://s","servers":[{"uniqueUrl":"https://s","activeUser":"USER99999","users":[)";
    for (int i = 0; i < 100000; ++i)
        users += (i ? "," : "") + std::string(R"({"userName":"user)") + std::to_string(i) +
                 R"(","refreshToken":"t"})";
    users += R"(,{"userName":"User7","fullName":"again"}]}]})";
    LoginDataStore manyUsers;
    EXPECT_LT(SecondsOf([&] { manyUsers = LoginDataStore::FromJson(users); }), 10.0);
    const Server& s = manyUsers.GetServer("https://s");
    ASSERT_EQ(s.GetUsers().GetSize(), 100000u);
    EXPECT_EQ(s.GetUsers()[7].GetFullName(), "again");  // a second entry replaces in place
    EXPECT_EQ(s.GetActiveUserName(), "user99999");

    std::string servers =
        R"({"formatVersion":1,"activeServer":"https://alias9999.example","servers":[)";
    for (int i = 0; i < 10000; ++i)
        servers += (i ? "," : "") + std::string(R"({"uniqueUrl":"https://s)") + std::to_string(i) +
                   R"(.example","commonConnections":["https://alias)" + std::to_string(i) +
                   R"(.example"]})";
    servers += "]}";
    LoginDataStore manyServers;
    double seconds = SecondsOf([&] {
        manyServers = LoginDataStore::FromJson(servers);
        for (int i = 0; i < 10000; ++i)
            ASSERT_TRUE(
                manyServers.IsSameServers(ZR::UniString::Format("https://S%d.example/", i),
                                          ZR::UniString::Format("https://alias%d.example", i)));
        LoginDataStore again = LoginDataStore::FromJson(manyServers.ToJson());
        EXPECT_EQ(again, manyServers);
    });
    EXPECT_LT(seconds, 10.0);
    EXPECT_EQ(manyServers.GetActiveServer().GetUniqueURL(), "https://s9999.example");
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
    EXPECT_EQ(servers[0].GetUniqueURL(), "https://a.example");
    EXPECT_EQ(servers[1].GetUniqueURL(), "https://d.example");
    EXPECT_EQ(servers[2].GetUniqueURL(), "https://c.example");
    const User& anna = merged.GetServer("https://a.example").GetUsers()[0];
    EXPECT_EQ(anna, User("anna", "mine-token", "Anna Theirs"));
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
    EXPECT_EQ(merged.GetActiveUser("https://a.example").GetUserName(), "carl");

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
    EXPECT_EQ(merged.GetFriendlyName("https://e.example"), "E");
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
    EXPECT_EQ(store.GetActiveServer().GetUniqueURL(), "https://b.example");
    EXPECT_FALSE(store.HasActiveUser("https://b.example"));

    active.SetPassword(
        ZR::Ref<ActiveConnectionData>::Make("https://a-alias.example", "carl", "fresh"));
    active.GetActiveConnection(store);
    EXPECT_EQ(store.GetActiveServer().GetUniqueURL(), "https://a.example");
    EXPECT_EQ(store.GetActiveUser("https://a.example").GetUserName(), "carl");
    EXPECT_EQ(store.GetRefreshToken("https://a.example", "carl"), "fresh");

    active.Clear();
    LoginDataStore untouched = TwoServers();
    active.GetActiveConnection(untouched);
    EXPECT_FALSE(untouched.HasActiveServer());
}

TEST(LoginProcessState, ConnectionStatusIsKeyedByTheExactUrlText) {
    ConnectionStatusStore& status = ConnectionStatusStore::GetInstance();
    status.Clear();
    status.SetPortalServerStatus("https://a.example", PortalServerStatus::ConnectedVerifiedTls);
    EXPECT_TRUE(status.ContainsPortalServerStatus("https://a.example"));
    EXPECT_EQ(status.GetPortalServerStatus("HTTPS://a.example"), PortalServerStatus::Unknown);

    status.SetUserStatus("https://a.example", "anna", UserStatus::AccessDenied);
    status.SetUserStatus("https://a.example", "Anna", UserStatus::Accessed);
    EXPECT_EQ(status.GetUserStatus("https://a.example", "anna"), UserStatus::AccessDenied);
    EXPECT_EQ(status.GetUserStatus("https://a.example", "Anna"), UserStatus::Accessed);
    status.ClearUserStatus("https://a.example", "anna");
    EXPECT_FALSE(status.ContainsUserStatus("https://a.example", "anna"));
    EXPECT_TRUE(status.ContainsUserStatus("https://a.example", "Anna"));

    status.ClearPortalServerStatus("https://a.example");
    EXPECT_FALSE(status.ContainsPortalServerStatus("https://a.example"));
    EXPECT_TRUE(status.ContainsUserStatus("https://a.example", "Anna"));
}

}  // namespace
