// The file layer, also under failing system calls, odd umasks and leftover
// temporary files, the reader of many files into one buffer, and locations
// with their text forms.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "IO/File.h"
#include "IO/Internal/StampedFile.h"
#include "IO/Location.h"
#include "KRClient/KRClientExceptions.h"
#include "Support/FaultEnv.h"
#include "Support/Process.h"
#include "Support/TempFolder.h"
#include "ZR/Logger.h"
#include "ZR/Time.h"

namespace {

using IO::Location;
using IO::Name;
using IO::StampedReader;
using krtest::Call;
using krtest::Loc;
using Names = std::vector<std::string>;

Names Enumerated(const IO::Folder& folder, int linkProcessing) {
    Names names;
    folder.Enumerate(
        [](const IO::Folder&, const IO::Name& name, bool isFolder, void* arg) {
            static_cast<Names*>(arg)->push_back(name.ToString().Std() + (isFolder ? "/" : ""));
            return true;
        },
        linkProcessing, 0, &names);
    return names;
}

TEST(File, OpenModesReadWriteAndTimesThroughInterruptionsAndShortWrites) {
    krtest::TempFolder tmp;
    const std::string path = tmp.Sub("f");
    EXPECT_EQ(IO::File(Loc(path), IO::kNotFoundFail).GetStatus(), IO::kErrNotFound);
    EXPECT_FALSE(krtest::Exists(path));
    EXPECT_EQ(IO::File(Loc(tmp.Sub("none/a")), IO::kNotFoundCreate).GetStatus(), IO::kErrNotFound);
    EXPECT_EQ(IO::File(tmp.Location()).GetStatus(), IO::kErrIsAFolder);

    IO::File file(Loc(path), IO::kNotFoundCreate);
    ASSERT_EQ(file.GetStatus(), IO::kOk);
    krtest::FaultEnv env;
    const std::string text(5000, 'x');
    env.FailNth(Call::Open, 1, EINTR);
    ASSERT_EQ(file.Open(IO::kOpenWrite), IO::kOk);
    EXPECT_EQ(file.Open(IO::kOpenRead), IO::kErrInUse);
    env.FailNth(Call::Write, 1, EINTR);
    env.ShortenNthWrite(2);
    ASSERT_EQ(file.Write(text.data(), text.size()), IO::kOk);
    ASSERT_EQ(file.Close(), IO::kOk);
    EXPECT_EQ(file.Close(), IO::kErrNotOpen);

    ASSERT_EQ(file.Open(IO::kOpenRead), IO::kOk);
    env.FailNth(Call::Read, 1, EINTR);
    std::string back(text.size() + 1, '\0');
    std::size_t got = 0;
    ASSERT_EQ(file.Read(back.data(), back.size(), &got), IO::kOk);
    EXPECT_EQ(back.substr(0, got), text);
    env.FailNth(Call::Read, 1, EIO);
    EXPECT_EQ(file.Read(back.data(), back.size(), &got), IO::kErrIO);
    file.Close();
    env.FailNth(Call::Open, 1, EACCES);
    EXPECT_EQ(file.Open(IO::kOpenRead), IO::kErrAccessDenied);

    // A write mode open truncates.
    ASSERT_EQ(file.Open(IO::kOpenWrite), IO::kOk);
    file.Close();
    std::uint64_t length = 1;
    ASSERT_EQ(file.GetDataLength(&length), IO::kOk);
    EXPECT_EQ(length, 0u);

    const std::int64_t unixSeconds = 1700000000;
    struct timespec times[2] = {{unixSeconds, 123456789}, {unixSeconds, 123456789}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    std::int32_t ti = 0;
    std::int64_t stamp = 0;
    ASSERT_EQ(file.GetModificationTime(&ti), IO::kOk);
    EXPECT_EQ(ti, ZR::UnixToTI(unixSeconds));
    ASSERT_EQ(file.GetModificationStamp(&stamp), IO::kOk);
    EXPECT_EQ(stamp, unixSeconds * 1000000000 + 123456789);
}

TEST(File, HoldExcludesOtherHoldersAndDeleteWithinAndAcrossProcesses) {
    krtest::TempFolder tmp;
    const std::string path = tmp.Sub("held");
    krtest::WriteFile(path, "x");
    IO::File holder(Loc(path));
    {
        krtest::FileHolderProcess child(path);
        ASSERT_TRUE(child.Holds());
        EXPECT_EQ(IO::fileSystem.Delete(tmp.Location(), 0, 0), IO::kErrInUse);
        EXPECT_TRUE(krtest::Exists(path));
        EXPECT_EQ(holder.Open(IO::kOpenHold), IO::kErrInUse);
    }
    // The kernel released the dead holder's lock; within one process it excludes too.
    ASSERT_EQ(holder.Open(IO::kOpenHold), IO::kOk);
    IO::File second(Loc(path));
    EXPECT_EQ(second.Open(IO::kOpenHold), IO::kErrInUse);
    EXPECT_EQ(IO::Folder(tmp.Location()).Delete("held", 0, 0), IO::kErrInUse);
    chmod(path.c_str(), 0444);  // a read-only file is still protected
    EXPECT_EQ(IO::fileSystem.Delete(Loc(path), 0, 0), IO::kErrInUse);
    EXPECT_EQ(krtest::ReadFile(path), "x");

    ASSERT_EQ(holder.Close(), IO::kOk);
    // Merely reading a file does not hold it.
    IO::File reader(Loc(path));
    ASSERT_EQ(reader.Open(IO::kOpenRead), IO::kOk);
    EXPECT_EQ(IO::fileSystem.Delete(Loc(path), 0, 0), IO::kOk);
    EXPECT_FALSE(krtest::Exists(path));
    EXPECT_EQ(IO::fileSystem.Delete(Loc(path), 0, 0), IO::kErrNotFound);
    EXPECT_EQ(holder.Open(IO::kOpenHold), IO::kErrNotFound);
}

TEST(Folder, CreateQueryEnumerate) {
    krtest::TempFolder tmp;
    const std::string root = tmp.Sub("a/b");
    EXPECT_EQ(IO::Folder(Loc(root), IO::kNotFoundIgnore).GetStatus(), IO::kErrNotFound);
    EXPECT_FALSE(krtest::Exists(root));
    IO::Folder folder(Loc(root), IO::kNotFoundCreate);
    ASSERT_EQ(folder.GetStatus(), IO::kOk);
    EXPECT_TRUE(folder.IsEmpty());

    krtest::WriteFile(root + "/zeta", "1");
    krtest::WriteFile(root + "/Alpha", "1");
    ASSERT_EQ(mkdir((root + "/mid").c_str(), 0755), 0);
    ASSERT_EQ(symlink("mid", (root + "/link").c_str()), 0);
    EXPECT_EQ(folder.CountFolders(), 1u);
    bool contains = true;
    ASSERT_EQ(folder.Contains("nope", &contains), IO::kOk);
    EXPECT_FALSE(contains);
    EXPECT_EQ(Enumerated(folder, 0), (Names{"Alpha", "link", "mid/", "zeta"}));
    EXPECT_EQ(Enumerated(folder, 1), (Names{"Alpha", "link/", "mid/", "zeta"}));
    int calls = 0;
    folder.Enumerate([](const IO::Folder&, const IO::Name&, bool,
                        void* arg) { return ++*static_cast<int*>(arg) < 2; },
                     0, 0, &calls);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(IO::Folder(Loc(root + "/zeta")).GetStatus(), IO::kErrNotAFolder);
}

TEST(Folder, UnusedNamesAndDeletesThatStayInsideAndFollowNoLink) {
    krtest::TempFolder tmp;
    IO::Folder folder(tmp.Location());
    IO::Name name;
    ASSERT_EQ(folder.GenerateUnusedName(&name, "doc", ".txt"), IO::kOk);
    EXPECT_EQ(name.GetUniString(), "doc.txt");
    krtest::WriteFile(tmp.Sub("doc.txt"), "");
    krtest::WriteFile(tmp.Sub("doc-1.txt"), "");
    ASSERT_EQ(folder.GenerateUnusedName(&name, "doc", ".txt"), IO::kOk);
    EXPECT_EQ(name.GetUniString(), "doc-2.txt");
    EXPECT_EQ(folder.DeleteFile("doc.txt"), IO::kOk);

    ASSERT_EQ(IO::fileSystem.CreateFolderTree(Loc(tmp.Sub("tree/deep"))), IO::kOk);
    krtest::WriteFile(tmp.Sub("tree/deep/f"), "data");
    krtest::WriteFile(tmp.Sub("outside"), "keep");
    ASSERT_EQ(symlink(tmp.Sub("outside").c_str(), tmp.Sub("tree/link").c_str()), 0);
    ASSERT_EQ(symlink(tmp.Sub("tree").c_str(), tmp.Sub("link").c_str()), 0);
    EXPECT_EQ(folder.Delete("..", 0, 0), IO::kErrBadLocation);
    EXPECT_EQ(folder.Delete("tree/deep", 0, 0), IO::kErrBadLocation);
    EXPECT_EQ(folder.Delete("", 0, 0), IO::kErrNoName);
    // A file delete never takes a folder, however it is asked.
    EXPECT_EQ(IO::fileSystem.DeleteFile(Loc(tmp.Sub("tree"))), IO::kErrIsAFolder);
    EXPECT_EQ(folder.DeleteFile("tree"), IO::kErrIsAFolder);
    EXPECT_EQ(krtest::ReadFile(tmp.Sub("tree/deep/f")), "data");
    EXPECT_EQ(IO::fileSystem.DeleteFile(Loc(tmp.Sub("link"))), IO::kOk);  // not its target

    EXPECT_EQ(folder.Delete("tree", 0, 0), IO::kOk);
    EXPECT_EQ(krtest::Listing(tmp.Path()), (Names{"doc-1.txt", "outside"}));
    EXPECT_EQ(krtest::ReadFile(tmp.Sub("outside")), "keep");
}

TEST(FileSystem, TreesSizesAndDeleteAroundAHeldFile) {
    krtest::TempFolder tmp;
    const std::string root = tmp.Sub("r");
    krtest::FaultEnv env;
    env.FailNth(Call::Mkdir, 1, EROFS);
    EXPECT_EQ(IO::fileSystem.CreateFolderTree(Loc(root + "/x/y")), IO::kErrAccessDenied);
    env.FailNth(Call::Mkdir, 2, EINTR);
    ASSERT_EQ(IO::fileSystem.CreateFolderTree(Loc(root + "/x/y")), IO::kOk);
    EXPECT_EQ(IO::fileSystem.CreateFolderTree(Loc(root + "/x/y")), IO::kOk);
    krtest::WriteFile(root + "/x/file", "12345");
    krtest::WriteFile(root + "/x/y/held", "123");
    ASSERT_EQ(symlink((root + "/x/file").c_str(), (root + "/lnk").c_str()), 0);
    EXPECT_EQ(IO::fileSystem.CreateFolderTree(Loc(root + "/x/file/sub")), IO::kErrNotAFolder);

    std::uint64_t bytes = 0;
    ASSERT_EQ(IO::fileSystem.CountSize(Loc(root), &bytes), IO::kOk);
    EXPECT_EQ(bytes, 8u);
    EXPECT_EQ(IO::fileSystem.CountSize(Loc(tmp.Sub("none")), &bytes), IO::kErrNotFound);
    env.FailNth(Call::Unlink, 1, EIO);
    EXPECT_EQ(IO::fileSystem.DeleteFile(Loc(root + "/lnk")), IO::kErrIO);
    EXPECT_TRUE(krtest::Exists(root + "/lnk"));
    env.FailNth(Call::Unlink, 1, EINTR);
    EXPECT_EQ(IO::fileSystem.DeleteFile(Loc(root + "/lnk")), IO::kOk);
    EXPECT_FALSE(krtest::Exists(root + "/lnk"));

    // A held file survives the delete of its tree; the rest goes.
    IO::File holder(Loc(root + "/x/y/held"));
    ASSERT_EQ(holder.Open(IO::kOpenHold), IO::kOk);
    EXPECT_EQ(IO::fileSystem.Delete(Loc(root), 0, 0), IO::kErrInUse);
    EXPECT_TRUE(krtest::Exists(root + "/x/y/held"));
    EXPECT_FALSE(krtest::Exists(root + "/x/file"));
    holder.Close();
    EXPECT_EQ(IO::fileSystem.Delete(Loc(root), 0, 0), IO::kOk);
    EXPECT_FALSE(krtest::Exists(root));
}

TEST(FileSystem, AtomicWriteUnderEveryFailingCallKeepsTheOldFileOrWritesTheNew) {
    krtest::TempFolder tmp;
    const std::string path = tmp.Sub("store.xml"), before = "old content\n";
    const std::string after(100000, '\0');  // several writes, if one is short
    krtest::FaultEnv env;
    auto failed = [&] { return IO::fileSystem.WriteFileAtomically(Loc(path), after) != IO::kOk; };
    auto prepare = [&] {
        krtest::WriteFile(path, before);
        ::chmod(path.c_str(), 0644);
    };
    krtest::FaultCase write{prepare, failed, [&](bool reported) {
                                std::string stored;
                                ASSERT_EQ(IO::fileSystem.ReadWholeFile(Loc(path), &stored),
                                          IO::kOk);
                                EXPECT_EQ(stored, reported ? before : after);
                                // A replacement does not inherit a looser mode.
                                EXPECT_EQ(krtest::ModeOf(path), reported ? 0644u : 0600u);
                                EXPECT_EQ(krtest::Listing(tmp.Path()), Names{"store.xml"});
                            }};
    EXPECT_GT(krtest::RunFaultTable(env, write,
                                    {Call::Open, Call::Write, Call::Fsync, Call::Rename,
                                     Call::Close, Call::Chmod, Call::Lock, Call::List}),
              0);
    // The steps that make the new file can't fail unnoticed.
    for (Call call : {Call::Open, Call::Write, Call::Fsync, Call::Rename}) {
        write.prepare();
        env.Reset();
        env.FailNth(call, 1, EIO);
        EXPECT_TRUE(failed()) << CallName(call);
    }

    std::string data;
    EXPECT_EQ(IO::fileSystem.ReadWholeFile(Loc(tmp.Sub("none")), &data), IO::kErrNotFound);
    EXPECT_EQ(IO::fileSystem.ReadWholeFile(tmp.Location(), &data), IO::kErrIsAFolder);
    EXPECT_EQ(IO::fileSystem.WriteFileAtomically(Loc(tmp.Sub("none/f")), "x"), IO::kErrNotFound);
    EXPECT_EQ(IO::fileSystem.WriteFileAtomically(tmp.Location(), "x"), IO::kErrIsAFolder);
}

TEST(FileSystem, EverythingMadeIsPrivateWhateverTheUmask) {
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(0277)}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        krtest::TempFolder tmp;
        const mode_t previous = ::umask(mask);
        ASSERT_EQ(IO::fileSystem.CreateFolderTree(Loc(tmp.Sub("a/b"))), IO::kOk);
        EXPECT_EQ(IO::Folder(Loc(tmp.Sub("c")), IO::kNotFoundCreate).GetStatus(), IO::kOk);
        EXPECT_EQ(IO::File(Loc(tmp.Sub("created")), IO::kNotFoundCreate).GetStatus(), IO::kOk);
        IO::File written(Loc(tmp.Sub("written")));
        EXPECT_EQ(written.Open(IO::kOpenWrite), IO::kOk);
        written.Close();
        EXPECT_EQ(IO::fileSystem.WriteFileAtomically(Loc(tmp.Sub("a/b/stored")), "x"), IO::kOk);
        EXPECT_TRUE(ZR::FileLogSink(tmp.Sub("a/log")).IsOpen());
        ::umask(previous);
        for (const char* folder : {"a", "a/b", "c"})
            EXPECT_EQ(krtest::ModeOf(tmp.Sub(folder)), 0700u) << folder;
        for (const char* file : {"created", "written", "a/b/stored", "a/log"})
            EXPECT_EQ(krtest::ModeOf(tmp.Sub(file)), 0600u) << file;
    }
}

TEST(FileSystem, LeftoverTemporaryFilesGoWithTheNextWriteUnlessSomeoneHoldsThem) {
    krtest::TempFolder tmp;
    const std::string path = tmp.Sub("Data.xml");
    auto temp = [&](const char* suffix) { return tmp.Sub(std::string(".Data.xml.tmp-") + suffix); };
    krtest::WriteFile(temp("dead01"), "token of a writer that died");
    krtest::WriteFile(temp("held02"), "being written here");
    krtest::WriteFile(temp("child3"), "being written by another process");
    krtest::WriteFile(tmp.Sub(".Other.xml.tmp-dead04"), "another file's business");
    krtest::WriteFile(tmp.Sub(".Data.xml.tmp-toolong"), "not our name form");
    ASSERT_EQ(::mkdir(temp("dir005").c_str(), 0700), 0);
    krtest::WriteFile(temp("dir005") + "/inside", "kept");

    // One holder in this process, through a second open file description, and
    // one in another process.
    IO::File holder(Loc(temp("held02")));
    ASSERT_EQ(holder.Open(IO::kOpenHold), IO::kOk);
    krtest::FileHolderProcess child(temp("child3"));
    ASSERT_TRUE(child.Holds());

    ASSERT_EQ(IO::fileSystem.WriteFileAtomically(Loc(path), "new"), IO::kOk);
    EXPECT_EQ(krtest::Listing(tmp.Path()),
              (Names{".Data.xml.tmp-child3", ".Data.xml.tmp-dir005", ".Data.xml.tmp-held02",
                     ".Data.xml.tmp-toolong", ".Other.xml.tmp-dead04", "Data.xml"}));
    EXPECT_EQ(krtest::ReadFile(temp("dir005") + "/inside"), "kept");

    // Once their writers are gone, the next write takes them too.
    child.End();
    holder.Close();
    ASSERT_EQ(IO::fileSystem.WriteFileAtomically(Loc(path), "newer"), IO::kOk);
    EXPECT_EQ(krtest::Listing(tmp.Path()), (Names{".Data.xml.tmp-dir005", ".Data.xml.tmp-toolong",
                                                  ".Other.xml.tmp-dead04", "Data.xml"}));
    EXPECT_EQ(krtest::ReadFile(path), "newer");
}

// One buffer serves files of any size in any order; each read gives exactly
// the file's bytes and the stamp the file layer reports for it.
TEST(StampedReaderTest, ReadsEachFileWholeWithItsStampWhateverCameBefore) {
    krtest::TempFolder temp;
    const std::vector<std::pair<std::string, std::string>> files = {
        {"big", std::string(100000, 'b') + "end"},
        {"small", "abc"},
        {"empty", ""},
        {"middle", std::string(5000, 'm')},
        {"over", std::string(200001, 'o')}};
    std::vector<std::string> paths;
    for (const auto& [name, content] : files) {
        krtest::WriteFile(temp.Sub(name), content);
        paths.push_back(temp.Sub(name));
    }
    std::filesystem::create_directories(temp.Sub("folder"));
    paths.push_back(temp.Sub("folder"));
    paths.push_back(temp.Sub("missing"));

    for (auto policy : {StampedReader::ReadAhead::kNever, StampedReader::ReadAhead::kAlways}) {
        StampedReader::SetReadAheadPolicy(policy);
        StampedReader reader(paths, 200000);
        for (std::size_t i = 0; i + 1 < files.size(); ++i) {
            IO::FileStamp stamp;
            ASSERT_EQ(reader.Read(i, &stamp), IO::kOk) << files[i].first;
            EXPECT_EQ(std::string(reader.GetData(), reader.GetSize()), files[i].second);
            IO::File file(IO::Location(ZR::UniString(paths[i])));
            std::uint64_t change = 0;
            std::int32_t time = 0;
            ASSERT_EQ(file.GetChangeStamp(&change), IO::kOk);
            ASSERT_EQ(file.GetModificationTime(&time), IO::kOk);
            EXPECT_EQ(stamp.changeStamp, change);
            EXPECT_EQ(stamp.modificationTime, time);
        }
        IO::FileStamp stamp;
        EXPECT_EQ(reader.Read(files.size() - 1, &stamp), IO::kErrTooLarge);
        EXPECT_EQ(reader.Read(files.size(), &stamp), IO::kErrIsAFolder);
        EXPECT_EQ(reader.Read(files.size() + 1, &stamp), IO::kErrNotFound);
    }
    StampedReader::SetReadAheadPolicy(StampedReader::ReadAhead::kAdaptive);
}

TEST(Location, LocalPathsAreNormalisedNamedAndSetFromText) {
    EXPECT_EQ(Location(ZR::UniString("/a//b///")).ToPath(), "/a/b");
    EXPECT_EQ(Location(ZR::UniString("///")).ToPath(), "/");
    EXPECT_EQ(Location(ZR::UniString("a//b/")).ToPath(), "a/b");
    EXPECT_TRUE(Location(ZR::UniString("")).IsEmpty());
    EXPECT_EQ(Location(ZR::UniString("/a b")).ToDisplayText(), "/a b");

    Location root(ZR::UniString("/"));
    Location l = root + Name("a") + Name("b c");
    EXPECT_EQ(l.ToPath(), "/a/b c");
    Name name;
    ASSERT_TRUE(l.GetLastLocalName(&name));
    EXPECT_EQ(name.GetUniString(), "b c");
    EXPECT_FALSE(root.GetLastLocalName(&name));
    ASSERT_TRUE(l.MoveLastLocalName(&name));
    EXPECT_EQ(l.ToPath(), "/a");
    ASSERT_TRUE(l.MoveLastLocalName(&name));
    EXPECT_EQ(l, root);
    EXPECT_FALSE(l.MoveLastLocalName(&name));
    EXPECT_TRUE(root.GetParent().IsEmpty());
    EXPECT_TRUE(Location(ZR::UniString("rel")).GetParent().IsEmpty());
    EXPECT_EQ(Location(ZR::UniString("rel/x")).GetParent().ToPath(), "rel");

    l = Location::ServerLocation("u", "n", "p", "/x");
    ASSERT_TRUE(l.Set("/var//data/"));
    EXPECT_TRUE(l.IsLocal());
    EXPECT_EQ(l.ToText(), "/var/data");
    ASSERT_TRUE(l.Set(""));
    EXPECT_TRUE(l.IsEmpty());
    for (const char* bad : {"krcb:a;b", "krcb:a;b;c;d;e", "krcb:%G0;;;", "krcb:%4", "krcb:a;b;c;%"})
        EXPECT_FALSE(Location().Set(bad)) << bad;
}

TEST(Location, TextFormRoundTripsEveryKindAndCharacterAndEqualityTakesEveryField) {
    const char* const nasty[] = {"",       "plain",     "a@b:c/d",          "100%",
                                 "%3B%25", ";;;",       " lead and trail ", "ÄÖü 😀",
                                 "krcb:x", "file:///x", "tab\tnl\n",        "a;b%c@d:e/f"};
    std::vector<Location> locations = {Location(), Location(ZR::UniString("/tmp/some where/ä;%")),
                                       Location(ZR::UniString("krcb:a;b;c;d")),
                                       Location(ZR::UniString("rel/krcb:"))};
    for (const char* url : nasty)
        for (const char* secret : nasty)
            locations.push_back(Location::ServerLocation(url, secret, secret, url));
    // All-empty fields included: still a server location, not an empty one.
    for (const Location& l : locations) {
        Location back;
        ASSERT_TRUE(back.Set(l.ToText())) << l.ToText().Std();
        EXPECT_EQ(back, l) << l.ToText().Std();
        EXPECT_EQ(back.GetKind(), l.GetKind());
    }

    Location a = Location::ServerLocation("u", "n", "p", "/x");
    EXPECT_EQ(a, Location::ServerLocation("u", "n", "p", "/x"));
    EXPECT_NE(a, Location::ServerLocation("u", "n", "other", "/x"));
    EXPECT_NE(a, Location::ServerLocation("U", "n", "p", "/x"));
    EXPECT_NE(Location(ZR::UniString("/x")), Location::ServerLocation("", "", "", "/x"));
}

TEST(Location, TextsForDisplayOrErrorsCarryNoTokenOrPassword) {
    Location server = Location::ServerLocation("https://anna:pw-sentinel@srv:8443/x", "anna",
                                               "tok-sentinel", "/P/Q");
    for (const ZR::UniString& text : {server.ToPath(), server.ToDisplayText(),
                                      KRC::ErrorWritingFile(server).GetFileLocationString()}) {
        EXPECT_EQ(text.Std().find("tok-sentinel"), std::string::npos) << text.Std();
        EXPECT_EQ(text.Std().find("pw-sentinel"), std::string::npos) << text.Std();
    }
    EXPECT_EQ(server.ToDisplayText(), "anna@https://anna@srv:8443/x/P/Q");
    EXPECT_EQ(KRC::ErrorWritingFile(Location(ZR::UniString("/a/f"))).GetFileLocationString(),
              "/a/f");
    EXPECT_EQ(KRC::ErrorWritingFile().GetFileLocationString(), "");
}

TEST(Location, ObsoleteFileUrlForm) {
    Location l(ZR::UniString("/tmp/a b/ä%;"));
    EXPECT_EQ(l.ToObsoleteText(), "file:///tmp/a%20b/%C3%A4%25%3B");
    Location back;
    ASSERT_TRUE(back.SetObsolete(l.ToObsoleteText()));
    EXPECT_EQ(back, l);
    ASSERT_TRUE(back.SetObsolete("file://localhost/x%2fy"));
    EXPECT_EQ(back.ToPath(), "/x/y");
    ASSERT_TRUE(back.Set("FILE:///a%20b"));
    EXPECT_EQ(back.ToPath(), "/a b");
    for (const char* bad : {"file://elsewhere/x", "http://host/x", "file:///bad%zz"})
        EXPECT_FALSE(back.SetObsolete(bad)) << bad;
    EXPECT_TRUE(Location::ServerLocation("u", "n", "p", "/x").ToObsoleteText().IsEmpty());
}

}  // namespace
