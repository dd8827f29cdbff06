#include <gtest/gtest.h>

#include <filesystem>
#include <pugixml.hpp>

#include "KRClient/RegistryFixture.h"
#include "KRClient/UserInterface/Login/UILoginDataStore.h"
#include "Support/FaultEnv.h"

namespace {

using KRC::CachedProjectInfo;
using KRC::ProjectConnectionInfo;
using krtest::Info;
using krtest::Loc;
namespace fs = std::filesystem;

class CachedProjectInfoTest : public krtest::RegistryTest {
protected:
    IO::Location Main() const { return krtest::Loc(temp.Sub("Projects")); }
    std::string FileOf(const CachedProjectInfo& r) const {
        return r.GetCacheFolderLocation().ToPath().Std() + "/CacheInfo.xml";
    }
    IO::Location WriteVersion(const std::string& name, int version,
                              std::map<std::string, std::string> values) {
        return krtest::Loc(krtest::WriteCacheInfo(temp.Sub(name), version, std::move(values)));
    }
};

TEST_F(CachedProjectInfoTest, NewFolderIsNamedByMd5AndNeverWritesOverARecord) {
    auto nameOf = [&](const ProjectConnectionInfo& info) {
        return CachedProjectInfo(info, Main()).GetLocalFolderName().GetUniString().Std();
    };
    auto info = Info("https://srv.example", "/Folder/Tower", "anna");
    std::string md5 = krtest::CacheFolderName("https://srv.example", "/Folder/Tower", "anna");
    {
        CachedProjectInfo first(info, Main());
        EXPECT_EQ(first.GetCacheFolderLocation().ToPath().Std(), temp.Sub("Projects/" + md5));
        first.SetSessionId("s1");
    }
    // A second record of the key gets a folder of its own; the first keeps its own.
    EXPECT_EQ(nameOf(info), md5 + "-1");
    EXPECT_EQ(nameOf(info), md5 + "-2");
    EXPECT_EQ(CachedProjectInfo(Loc(temp.Sub("Projects/" + md5))).GetSessionId(), "s1");

    // Only an empty folder of the name is taken over; a damaged record, or an
    // entry of the name that is no folder, keeps its bytes.
    auto other = Info("https://srv.example", "/P2", "bob");
    const std::string name = krtest::CacheFolderName("https://srv.example", "/P2", "bob");
    const std::string folder = temp.Sub("Projects/" + name);
    for (const std::string& leftover : {std::string(), folder + "/CacheInfo.xml", folder}) {
        fs::remove_all(temp.Sub("Projects"));
        fs::create_directories(leftover == folder ? temp.Sub("Projects") : folder);
        if (!leftover.empty()) krtest::WriteFile(leftover, "<garbage");
        const std::string made = nameOf(other);
        EXPECT_EQ(made, leftover.empty() ? name : name + "-1") << leftover;
        EXPECT_EQ(CachedProjectInfo(Loc(temp.Sub("Projects/" + made))).GetLoginName(), "bob");
        if (!leftover.empty()) {
            EXPECT_EQ(krtest::ReadFile(leftover), "<garbage") << leftover;
        }
    }
}

TEST_F(CachedProjectInfoTest, ServerUrlWithAUserOrPasswordIsRefusedAndNothingIsMade) {
    // Which URLs carry a user is tested with the login data.
    EXPECT_THROW(CachedProjectInfo(Info("https://anna:secret@srv", "/P", "anna"), Main()),
                 ZR::IllegalArgumentException);
    EXPECT_TRUE(!fs::exists(Main().ToPath().Std()) || fs::is_empty(Main().ToPath().Std()));
}

TEST_F(CachedProjectInfoTest, WrittenFileHasTheElementsInOrderFlatUnderCache) {
    CachedProjectInfo record(Info("https://srv", "/A/B/Proj", "anna"), Main());
    record.BeginUpdate();
    record.SetPermissions({"read", "write", "admin"});
    record.EndUpdate();

    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(FileOf(record).c_str()));
    pugi::xml_node root = doc.document_element();
    EXPECT_STREQ(root.name(), "Cache");
    std::vector<std::string> names;
    for (pugi::xml_node n : root.children()) {
        names.emplace_back(n.name());
        EXPECT_FALSE(n.first_child().type() == pugi::node_element) << n.name() << " is nested";
    }
    std::vector<std::string> expected;
    for (const auto& e : krtest::CacheElements()) {
        if (std::string(e.name) == "Permission")
            expected.insert(expected.end(), 3, "Permission");
        else
            expected.emplace_back(e.name);
    }
    EXPECT_EQ(names, expected);
    EXPECT_STREQ(root.child_value("DataVersion"), "10");
    EXPECT_STREQ(root.child_value("PermissionCount"), "3");
    // The name is derived from the path when the field is empty.
    EXPECT_STREQ(root.child_value("ProjectName"), "Proj");
    EXPECT_EQ(CachedProjectInfo(record.GetCacheFolderLocation()).GetPermissions().GetSize(), 3u);
}

TEST_F(CachedProjectInfoTest, SettersWriteOnlyOnChangeAndBracketsWriteOnce) {
    CachedProjectInfo record(Info("https://srv", "/P", "anna"), Main());
    krtest::EventRecorder counter;
    record.SetVisitCount(0);
    record.SetUserName("ärger");
    record.SetUserName("ÄRGER");  // equal without regard to case, beyond ASCII
    record.SetPermissions({"a", "b"});
    record.SetPermissions({"b", "a"});  // same set, other order
    EXPECT_EQ(counter.writes, 2);
    EXPECT_EQ(record.GetUserName_(), "ärger");

    record.BeginUpdate();
    record.BeginUpdate();  // doesn't nest
    record.SetVisitCount(3);
    record.SetProjectVersion("26.1");
    EXPECT_EQ(counter.writes, 2);
    record.EndUpdate();
    EXPECT_EQ(counter.writes, 3);

    record.ProjectReloaded();  // neither flag set
    record.ProjectDetached();
    record.ProjectReloaded();
    EXPECT_EQ(counter.writes, 5);
    EXPECT_FALSE(record.IsProjectDetached());

    record.BeginUpdate();
    record.SetVisitCount(4);
    record.WriteToDisc();  // forced: writes inside the update, which stays open
    EXPECT_EQ(counter.writes, 6);
    record.EndUpdate();
    EXPECT_EQ(counter.writes, 6);
    {
        CachedProjectInfo copy(record);
        copy.BeginUpdate();
        copy.SetVisitCount(9);
    }  // an abandoned update with a pending write is written by the destructor
    EXPECT_EQ(counter.writes, 7);
    EXPECT_EQ(CachedProjectInfo(record.GetCacheFolderLocation()).GetVisitCount(), 9u);
}

TEST_F(CachedProjectInfoTest, ReadsEveryDataVersionWithTheDefaultsOfOlderOnes) {
    const auto values = krtest::Fields(
        "LoginName=anna;UserName=Anna A;UserId=u1;ProjectPath=/F/Tower;ProjectName=Tower;"
        "ServerName=Main;PortalServerUrl=https://srv;ModelServerName=ms1;SessionId=s1;"
        "ProjectId=p1;PermissionCount=2;Permission=read\nwrite;VisitCount=5;ProjectVersion=26.0;"
        "ProjectBuild=12;LastOpenProjectTime=1000;UserColorList=c;ColorMode=2;Port=5050");

    for (int version : {0, 2, 5, 6, 7, 8, 10, 11}) {
        SCOPED_TRACE(version);
        CachedProjectInfo r(WriteVersion("v" + std::to_string(version), version, values));
        EXPECT_EQ(r.GetXMLVersion(), version);
        EXPECT_EQ(r.GetLoginName(), version >= 1 ? "anna" : "");
        EXPECT_EQ(r.GetProjectPath(), version >= 8 ? "/F/Tower" : "Tower");
        EXPECT_EQ(r.GetPortalServerUrl(), version >= 8 ? "https://srv" : "");
        EXPECT_EQ(r.GetModelServerPath(), version >= 10 ? "ms1" : "");
        EXPECT_EQ(r.GetVisitCount(), version >= 7 ? 5u : 0u);
        EXPECT_EQ(r.GetColorMode(), version >= 2 ? 2 : 0);
        EXPECT_EQ(r.GetPort(), 5050);
        EXPECT_EQ(r.GetPermissions().GetSize(), 2u);
        const char* projectVersion = version >= 6   ? "26.0"
                                     : version == 5 ? "14.0.0.0 (C-107)"
                                                    : "13.0.0.0";
        EXPECT_EQ(r.GetProjectVersion(), projectVersion);
        EXPECT_EQ(r.GetProjectBuildNum(), version >= 6 ? 12 : 0);
        // A newer writer's file keeps no time: it is read again at the next refresh.
        EXPECT_EQ(r.GetModificationTime() != 0, version <= 10);
        // Files without the element take the file's time as the last opening.
        if (version <= 10) {
            EXPECT_EQ(r.GetLastOpenProjectTime(), version >= 5 ? 1000 : r.GetModificationTime());
        }
        EXPECT_FALSE(r.IsComplete() && version < 8);
    }
}

TEST_F(CachedProjectInfoTest, UnreadableFilesThrowAndClearOrKeepValues) {
    auto values = krtest::Fields(
        "LoginName=anna;UserName=A;ProjectPath=/P;PermissionCount=3;Permission=read");
    IO::Location bad = WriteVersion("bad", 10, values);
    EXPECT_THROW(CachedProjectInfo{bad}, KRC::ErrorReadingFile);
    EXPECT_THROW(CachedProjectInfo{krtest::Loc(temp.Sub("missing"))}, KRC::FileOpeningError);

    values["PermissionCount"] = "0";
    values.erase("Permission");
    CachedProjectInfo good(WriteVersion("good", 10, values));
    EXPECT_TRUE(good.GetPermissions().IsEmpty());
    EXPECT_FALSE(good.IsComplete());  // no user id, session, ...

    // A file that opens but is no record is a reading failure, found at once:
    // no retry and no wait, which only help a file that can't be opened.
    fs::create_directories(temp.Sub("damaged"));
    for (const char* damage : {"<Cache><DataVersion>10</DataVersion><LoginName>x", "<Other/>"}) {
        krtest::WriteFile(temp.Sub("damaged/CacheInfo.xml"), damage);
        krtest::FaultEnv env;
        EXPECT_THROW(CachedProjectInfo{krtest::Loc(temp.Sub("damaged"))}, KRC::ErrorReadingFile);
        EXPECT_LE(env.Count(krtest::Call::Open), 2);  // the check, the parse
    }

    // Refresh of a file that turned bad keeps every value it had, also those
    // the damaged file held before the element that failed, and leaves the file.
    values["LoginName"] = "zed";
    values["VisitCount"] = "many";
    const std::string damaged = WriteVersion("good", 10, values).ToPath().Std() + "/CacheInfo.xml";
    const std::string bytes = krtest::ReadFile(damaged);
    good.Refresh();
    EXPECT_EQ(good.GetLoginName(), "anna");
    EXPECT_EQ(krtest::ReadFile(damaged), bytes);
}

TEST_F(CachedProjectInfoTest, RefreshSeesAnotherWriterAtOnceAndAVanishedFolderFailsToOpen) {
    CachedProjectInfo mine(Info("https://srv", "/P", "anna"), Main());
    CachedProjectInfo theirs(mine.GetCacheFolderLocation());
    for (unsigned int i = 1; i <= 3; ++i) {  // within the same second
        theirs.SetVisitCount(i);
        mine.Refresh();
        EXPECT_EQ(mine.GetVisitCount(), i);
    }

    // A failed write is reported; memory keeps the value and observers hear of it.
    std::filesystem::remove_all(mine.GetCacheFolderLocation().ToPath().Std());
    krtest::EventRecorder events;
    mine.SetVisitCount(4);
    ASSERT_EQ(events.errors.size(), 1u);
    EXPECT_EQ(events.errors[0].first, KRC::FileOpeningFailed);
    EXPECT_EQ(mine.GetVisitCount(), 4u);
    EXPECT_EQ(events.writes, 1);
}

TEST_F(CachedProjectInfoTest, TokenLivesInTheLoginDataStoreOnlyForKnownServers) {
    CachedProjectInfo record(Info("https://srv", "/P", "anna", "tok-1"), Main());
    EXPECT_EQ(record.GetRefreshToken(), "");  // unknown server: dropped

    {
        using KRC::UI::Login::UILoginDataStore;
        UILoginDataStore store(UILoginDataStore::ForWriting);
        store.AddServer(
            ZR::Ref<UILoginDataStore::ServerInfo>::Make("https://srv", "Main office", 0, 0),
            "https://srv");
        ASSERT_TRUE(store.Write());
    }
    record.SetRefreshToken("tok-2");
    EXPECT_EQ(record.GetRefreshToken(), "tok-2");

    // A new record on a known server takes its friendly name; no token reaches its file.
    CachedProjectInfo second(Info("https://srv", "/Q", "bob", "secret-token"), Main());
    EXPECT_EQ(second.GetServerName(), "Main office");
    EXPECT_EQ(second.GetRefreshToken(), "secret-token");
    EXPECT_EQ(krtest::ReadFile(FileOf(second)).find("secret-token"), std::string::npos);

    ProjectConnectionInfo out;
    second.GetProjectConnectionInfo(&out);
    EXPECT_EQ(out, Info("https://srv", "/Q", "bob", "secret-token"));
}

TEST(ProjectConnectionInfoTest, LocationRoundTripAndEquality) {
    ProjectConnectionInfo info =
        Info("https://Srv:8443/x", "/A folder/Pröject@1", "anna@corp", "t:o/k%en");
    info.SetLockedState(true);
    IO::Location location;
    info.ToKerrowLocation(&location);
    ProjectConnectionInfo back(location);
    EXPECT_FALSE(back.GetLockedState());  // not carried by a location
    back.SetLockedState(true);
    EXPECT_EQ(back, info);
    EXPECT_EQ(location.ToDisplayText().Std().find("t:o/k%en"), std::string::npos);

    ProjectConnectionInfo upper = info;
    upper.SetServerUrl("HTTPS://SRV:8443/X");
    upper.SetUserName("ANNA@CORP");
    EXPECT_EQ(upper, info);
    upper.SetProjectPath("/A FOLDER/Pröject@1");
    EXPECT_NE(upper, info);
}

}  // namespace
