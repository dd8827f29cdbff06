// The base client's server side against the emulator: logins, projects,
// sessions, attributes, permissions, users, query guards, the signal client,
// the connection manager and the closed connection halves.

#include <gtest/gtest.h>

#include <stdexcept>

#include "KRCB/Clients.h"
#include "KRCB/Internal/Transport.h"
#include "KRCB/ProjectConnection.h"
#include "KRCB/SignalClient.h"
#include "Kerrow/Exceptions.h"
#include "Support/EmulatorFixture.h"

namespace {

using namespace krtest;
using Kerrow::PortalServer::Client::ConnectionFailedException;
using Kerrow::PortalServer::Client::CreateSessionFailedException;
using Kerrow::PortalServer::Client::EntityNotFoundException;
using Kerrow::Server::Project::Client::ProjectManagerClientSessionExistsException;
using Kerrow::Server::Project::Messages::SessionInfo;
using KRCB::Management::ResourceManagerClient;
using KRCB::Management::ResourceManagerClientFactory;

// The call throws E; its text says each of `parts` and never holds a secret.
template <typename E, typename Call>
void ExpectRefusal(Call&& call, std::initializer_list<std::string> parts) {
    try {
        call();
        ADD_FAILURE() << "no exception, expected one saying " << *parts.begin();
    } catch (const E& e) {
        const std::string& text = e.GetMessage().Std();
        for (const std::string& part : parts) EXPECT_NE(text.find(part), std::string::npos) << text;
        for (const char* secret : {"rt-anna", "pw-anna", "rt-wrong", "pw-wrong"})
            EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
}

TEST(BaseClientLogin, LoginAnswersServerAndUserAndRefusesWithoutSecrets) {
    EmulatedService service;
    auto client = LogInTo();
    EXPECT_EQ(client->GetServerInfo().uniqueURL, kServer);
    EXPECT_EQ(client->GetCurrentUserId(), kAnnaId);
    // The URL compares as a URL: case of the host and a trailing slash don't matter.
    EXPECT_EQ(LogInTo("https://PORTAL.test/", "Anna")->GetCurrentUserId(), kAnnaId);

    for (auto [user, token] : {std::pair{"anna", "rt-wrong"}, {"nobody", "rt-anna"}, {"anna", ""}})
        ExpectRefusal<CreateSessionFailedException>([&] { LogInTo(kServer, user, token); }, {user});
    ExpectRefusal<ConnectionFailedException>([] { LogInTo("https://a:pw-anna@other.test"); },
                                             {"https://other.test"});
    service->SetServerDown(kServer, true);
    ExpectRefusal<ConnectionFailedException>([] { LogInTo(); }, {kServer});
    service->SetServerDown(kServer, false);
    EXPECT_NO_THROW(LogInTo());
}

TEST(BaseClientLogin, WithoutTransportEveryCallFailsNamingTheServerAndTheCause) {
    KRCB::Internal::SetTransport(nullptr);
    ExpectRefusal<ConnectionFailedException>(
        [] { LogInTo("https://u:pw-anna@x.test"); },
        {"No connection to https://x.test", "no transport is installed"});
}

TEST(BaseClientProjects, PathsIdsResourcesAndStatesFollowTheServer) {
    EmulatedService service;
    auto client = LogInTo();
    EXPECT_EQ(client->GetProjectIdByPath("/projects/HOUSE"), kProjectId);
    EXPECT_THROW(client->GetProjectIdByPath("/Projects/Barn"), EntityNotFoundException);

    auto resource = client->GetResourceById(kProjectId);
    EXPECT_NE(dynamic_cast<const KRCB::Management::Entities::Project*>(resource.Get()), nullptr);
    EXPECT_EQ(resource->GetModelServerPath(), "/ms/one");
    EXPECT_THROW(client->GetResourceById("prj-none"), EntityNotFoundException);
    service->SetProjectState(kServer, kProjectPath, 3);
    EXPECT_EQ(client->GetProjectState(kProjectId), 3);
    service->DeleteProject(kServer, kProjectPath);
    EXPECT_TRUE(client->GetProjectClient(kProjectId).IsNull());
}

TEST(BaseClientSessions, CreateListMembersAndAttributes) {
    EmulatedService service;
    auto anna = LogInTo()->GetProjectClient(kProjectId);
    auto bert = LogInTo(kServer, "bert", "rt-bert")->GetProjectClient(kProjectId);
    ASSERT_FALSE(anna.IsNull());

    // Members get short ids from 1 in the order they first open a session.
    SessionInfo bertSession, annaSession;
    bert->CreateSession(1, bertSession);
    anna->CreateSession(1, annaSession);
    EXPECT_EQ(bertSession.GetUserShortId(), 1);
    EXPECT_EQ(annaSession.GetUserShortId(), 2);
    SessionInfo again;
    EXPECT_THROW(anna->CreateSession(1, again), ProjectManagerClientSessionExistsException);

    ZR::Array<SessionInfo> sessions;
    anna->GetSessions(1, true, sessions);
    ASSERT_EQ(sessions.GetSize(), 1u);
    EXPECT_EQ(sessions[0].GetSessionId(), annaSession.GetSessionId());

    ZR::PagedArray<Kerrow::Server::Project::ProjectMember> members;
    anna->GetProjectMembers(annaSession.GetSessionId(), 3, members);
    ASSERT_EQ(members.GetSize(), 2u);
    EXPECT_EQ(members[0].GetLoginName(), "bert");
    EXPECT_EQ(members[1].GetServerUserId(), kAnnaId);

    // Attributes are bytes, kept as given; a missing one answers false.
    Kerrow::Commons::DataBuffer<unsigned char> buffer;
    EXPECT_FALSE(anna->GetSessionAttribute(annaSession.GetSessionId(), "ComputerName", buffer));
    const unsigned char bytes[] = {'P', 'C', 0, 0xff};
    anna->SetSessionAttribute(annaSession.GetSessionId(), "ComputerName",
                              Kerrow::Commons::DataBuffer<unsigned char>(bytes, sizeof bytes));
    ASSERT_TRUE(anna->GetSessionAttribute(annaSession.GetSessionId(), "ComputerName", buffer));
    EXPECT_EQ(buffer.Std(), std::vector<unsigned char>(bytes, bytes + sizeof bytes));
    service->SetSessionComputer(kServer, annaSession.GetSessionId().Std(), "PC-2");
    anna->GetSessionAttribute(annaSession.GetSessionId(), "ComputerName", buffer);
    EXPECT_EQ(std::string(buffer.Std().begin(), buffer.Std().end()), "PC-2");

    service->DeleteSession(kServer, annaSession.GetSessionId().Std());
    EXPECT_THROW(anna->GetSessionAttribute(annaSession.GetSessionId(), "ComputerName", buffer),
                 EntityNotFoundException);
    // A member stays a member; a new session keeps the short id.
    anna->CreateSession(1, again);
    EXPECT_EQ(again.GetUserShortId(), 2);
}

TEST(BaseClientPermissions, MapperRefusesUnknownNamesAndServerRightsFollowTheServer) {
    auto& mapper = KRCB::Management::Entities::PermissionIDMapper::GetInstance();
    EXPECT_EQ(mapper.GetPermissionString(mapper.GetPermissionID("LibraryView")), "LibraryView");
    EXPECT_THROW(mapper.GetPermissionID("Fly"), ZR::IllegalArgumentException);
    EXPECT_THROW(mapper.GetPermissionString(999), ZR::IllegalArgumentException);
    ZR::HashSet<KRCB::PermissionID> ids;
    mapper.GetPermissionIDs({"ReadProject", "Fly", "LibraryView"}, ids);
    EXPECT_EQ(ids.GetSize(), 2u);

    EmulatedService service;
    auto client = LogInTo();
    auto idsOf = [&](const char* userId) {
        ZR::HashSet<KRCB::PermissionID> got;
        client->GetUserPermissions(kProjectId, userId, got);
        ZR::HashSet<ZR::UniString> texts;
        mapper.GetPermissionIDsAsStrings(got, texts);
        std::vector<std::string> out;
        for (const auto& t : texts) out.push_back(t.Std());
        return out;
    };
    service->GrantPermission(kServer, kProjectPath, "bert", "LibraryView");
    service->RevokePermission(kServer, kProjectPath, "anna", "WriteProject");
    EXPECT_EQ(idsOf(kBertId), (std::vector<std::string>{"ReadProject", "LibraryView"}));
    EXPECT_EQ(idsOf(kAnnaId), (std::vector<std::string>{"ReadProject", "SendMail"}));
    EXPECT_THROW(service->GrantPermission(kServer, kProjectPath, "bert", "Fly"),
                 std::invalid_argument);
    EXPECT_THROW(idsOf("user-none"), EntityNotFoundException);
}

TEST(BaseClientUsers, CacheAndBatches) {
    EmulatedService service;
    auto client = LogInTo();
    ZR::Ref<KRCB::Management::Entities::User> user, cached;
    client->GetCachedUser(kBertId, user);
    EXPECT_TRUE(user.IsNull());
    service->ResetCounts();
    client->GetUser(kBertId, user);
    EXPECT_EQ(user->GetFullName(), "Bert Cole");
    client->GetCachedUser(kBertId, cached);
    EXPECT_EQ(cached, user);
    EXPECT_EQ(service->ServerCallCount(), 1);
    EXPECT_THROW(client->GetUser("user-none", user), EntityNotFoundException);

    // A project client's management side shares the login's cache.
    ZR::HashTable<ZR::UniString, ZR::Ref<KRCB::Management::Entities::User>> users;
    client->GetProjectClient(kProjectId)
        ->GetPortalServerClient()
        .GetUsersByIds({kAnnaId, "user-none"}, users);
    ASSERT_EQ(users.GetSize(), 1u);
    EXPECT_EQ((*users.Find(kAnnaId))->GetColor(), Gfx::Color(0xff, 0, 0, 0x80));
    client->GetCachedUser(kAnnaId, cached);
    EXPECT_FALSE(cached.IsNull());
}

TEST(BaseClientQueryGuards, OnlyTheOutermostGuardOpensAQuery) {
    EmulatedService service;
    auto client = LogInTo();
    auto project = client->GetProjectClient(kProjectId);
    EXPECT_FALSE(client->IsInTransaction());
    {
        KRCB::Management::PortalServerNonTransactionalQueryGuard outer(*client);
        EXPECT_TRUE(client->IsInTransaction());
        EXPECT_TRUE(project->GetPortalServerClient().IsInTransaction());
        ZR::Ref<KRCB::Management::PortalServerClient> held = client;
        KRCB::Management::PortalServerNonTransactionalQueryGuard inner(held);
        bool ran = false;
        KRCB::Management::PortalServerTransactionalQueryGuard run(*client, [&] { ran = true; });
        EXPECT_TRUE(ran);
    }
    EXPECT_FALSE(client->IsInTransaction());
    EXPECT_EQ(service->CallCount(Emulator::Op::kQuery), 1);
    { KRCB::Management::PortalServerNonTransactionalQueryGuard again(*client); }
    EXPECT_EQ(service->CallCount(Emulator::Op::kQuery), 2);
    // A guard the server refuses leaves the client outside any query.
    service->FailNext(Emulator::Op::kQuery, {});
    EXPECT_THROW(KRCB::Management::PortalServerNonTransactionalQueryGuard refused(*client),
                 ZR::ZRException);
    EXPECT_FALSE(client->IsInTransaction());
}

TEST(BaseClientSignals, RegistersSendsInOrderAndFollowsPresence) {
    EmulatedService service;
    KRCB::SignalClient signals(kServer, "anna", "rt-anna");
    EXPECT_FALSE(signals.GetClientId().IsEmpty());
    EXPECT_TRUE(signals.IsOnline());

    // Opening the project joins the client to it.
    KRCB::CreateResourceManagerClientOnOpenedProjectByPath(&signals, kServer, "anna", "rt-anna",
                                                           true, true, "/PROJECTS/house", false);
    EXPECT_EQ(signals.GetProjectId(), kProjectId);
    EXPECT_THROW(KRCB::CreateResourceManagerClientOnOpenedProjectByPath(
                     &signals, kServer, "anna", "rt-anna", true, true, "/Projects/Barn", false),
                 EntityNotFoundException);

    signals.SendInternalSignal(12, "PC-1");
    signals.SendSignal(1, "");
    auto sent = service->GetSignals();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(std::tie(sent[0].internal, sent[0].id, sent[0].text, sent[0].projectId, sent[0].user),
              std::make_tuple(true, 12, "PC-1", kProjectId, "anna"));
    EXPECT_LT(sent[0].time, sent[1].time);

    signals.SetPresenceState(3);
    EXPECT_EQ(service->GetPresenceState(kServer, "anna"), 3);
    service->SetPresenceState(kServer, "anna", 2);
    EXPECT_EQ(signals.GetPresenceState(), 2);

    // A client forced offline leaves the online list.
    ZR::Array<ZR::UniString> online;
    signals.SetForcedOffline(true);
    signals.GetOnlineUsers(online);
    EXPECT_TRUE(online.IsEmpty());
    service->SetForcedOffline(kServer, "anna", false);
    signals.GetOnlineUsers(online);
    EXPECT_EQ(online, ZR::Array<ZR::UniString>{"anna"});

    // Offline, signals are lost; a call that can't reach the server answers
    // what was known, never throws.
    service->SetOnline(kServer, "anna", false);
    EXPECT_FALSE(signals.IsOnline());
    signals.SendInternalSignal(13, "");
    service->SetOnline(kServer, "anna", true);
    service->SetServerDown(kServer, true);
    EXPECT_FALSE(signals.IsOnline());
    EXPECT_EQ(signals.GetPresenceState(), 2);
    signals.SendInternalSignal(14, "");
    service->SetServerDown(kServer, false);
    EXPECT_TRUE(signals.IsOnline());
    EXPECT_EQ(service->GetSignals().size(), 2u);
    // None of this is a server call.
    EXPECT_EQ(service->ServerCallCount(),
              service->CallCount(Emulator::Op::kLogin) +
                  service->CallCount(Emulator::Op::kGetProjectIdByPath));
}

TEST(BaseClientSignals, AClientMadeOfflineRegistersWhenItReconnects) {
    EmulatedService service;
    service->SetServerDown(kServer, true);
    KRCB::SignalClient down(kServer, "anna", "rt-anna");
    EXPECT_TRUE(down.GetClientId().IsEmpty());
    service->SetServerDown(kServer, false);
    EXPECT_FALSE(down.IsOnline());
    // Opening with reconnect registers again, as the check asks when offline.
    KRCB::CreateResourceManagerClientOnOpenedProjectByPath(&down, kServer, "anna", "rt-anna", true,
                                                           true, kProjectPath, true);
    EXPECT_TRUE(down.IsOnline());

    KRCB::SignalClient wrong(kServer, "anna", "rt-wrong");
    EXPECT_FALSE(wrong.IsOnline());
}

// Opens the protected calls of a temporary connection.
class OpenTemporary : public KRCB::TemporaryReadProjectConnection {
public:
    using TemporaryReadProjectConnection::_GetProjectClient;
    using TemporaryReadProjectConnection::_IsOpen;
    using TemporaryReadProjectConnection::TemporaryReadProjectConnection;
};

TEST(BaseClientManager, APrimaryManagerSignalsAndFollowsANewPasswordAndOnlyServersAreChecked) {
    EmulatedService service;
    KRCB::ProjectConnectionManager primary(ProjectLocation(), false);
    KRCB::ProjectConnectionManager empty(IO::Location(), false);
    ASSERT_NE(primary.GetSignalClient(), nullptr);
    EXPECT_TRUE(primary.GetSignalClient()->IsOnline());
    EXPECT_EQ(empty.GetSignalClient(), nullptr);
    primary.SetSessionId("session-set");

    IO::Location renewed = ProjectLocation("anna", "rt-renewed");
    primary.PasswordChanged(renewed);
    EXPECT_EQ(primary.GetKerrowLocation().GetPassword(), "rt-renewed");
    EXPECT_EQ(primary.GetSignalClient()->GetProjectLocation(), renewed);

    // Connections on a manager with a server location are checked; others not.
    const ZR::Ref<ResourceManagerClient> none;
    KRCB::ReadProjectConnectionBase onPrimary(&primary, none);
    KRCB::ReadProjectConnectionBase onEmpty(&empty, none);
    KRCB::WriteProjectConnectionBase noManager(nullptr, none);
    EXPECT_TRUE(onPrimary.ShouldCheck());
    EXPECT_FALSE(onEmpty.ShouldCheck());
    EXPECT_FALSE(noManager.ShouldCheck());
    EXPECT_EQ(onPrimary.GetSessionId(), "session-set");
    EXPECT_TRUE(noManager.GetSessionId().IsEmpty());
}

TEST(BaseClientManager, ATemporaryConnectionLogsInAtItsFirstUse) {
    EmulatedService service;
    KRCB::ProjectConnectionManager manager(ProjectLocation(), true);
    service->ResetCounts();
    OpenTemporary temporary(&manager);
    EXPECT_FALSE(temporary._IsOpen());
    EXPECT_EQ(temporary._GetProjectId(), kProjectId);
    EXPECT_EQ(service->CallCount(Emulator::Op::kLogin), 1);
    auto project = temporary._GetProjectClient();
    ASSERT_FALSE(project.IsNull());
    EXPECT_EQ(temporary._GetProjectClient(), project);
    EXPECT_EQ(service->CallCount(Emulator::Op::kLogin), 1);

    KRCB::ProjectConnectionManager refused(ProjectLocation("anna", "rt-wrong"), true);
    OpenTemporary failing(&refused);
    EXPECT_THROW(failing._GetProjectClient(), CreateSessionFailedException);
}

TEST(BaseClientExceptions, TextsOfExceptionsAndTheirCauses) {
    ConnectionFailedException cause("No route", ZR_HERE);
    ZR::ZRException outer("Open failed", ZR_HERE, cause);
    EXPECT_EQ(Kerrow::Common::ToString(outer),
              "ZRException: Open failed\n\tcaused by: ConnectionFailedException: No route");
    KRCB::IncompatibleModelServerVersionException version("old", ZR_HERE, 2, 5, 1, 0);
    EXPECT_EQ(version.ToString(), "Incompatible model server version: server 2.5, client 1.0");
}

}  // namespace
