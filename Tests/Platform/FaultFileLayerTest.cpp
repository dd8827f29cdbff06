// The file layer under failing system calls, odd umasks and leftover
// temporary files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "IO/File.h"
#include "KRClient/KRClientExceptions.h"
#include "Support/FaultEnv.h"
#include "Support/TempFolder.h"
#include "ZR/Logger.h"

namespace {

using krtest::Call;

IO::Location At(const std::string& path) {
    return IO::Location(ZR::UniString(path));
}

std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class Umask {
public:
    explicit Umask(mode_t mask) : mPrevious(::umask(mask)) {}
    ~Umask() { ::umask(mPrevious); }

private:
    mode_t mPrevious;
};

// Kills and reaps a forked child however the test ends.
struct ChildGuard {
    pid_t pid;
    void End() {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~ChildGuard() { End(); }
};

constexpr int kErrors[] = {EACCES, ENOSPC, EIO, EROFS, EINTR};

TEST(FaultFileLayer, AtomicWriteUnderEveryFailingCallKeepsTheOldFileOrWritesTheNew) {
    krtest::TempFolder tmp;
    const std::string path = tmp.Sub("store.xml");
    const std::string before = "old content\n";
    const std::string after(100000, 'n');  // big enough for several writes if one is short
    krtest::FaultEnv env;

    auto write = [&] {
        krtest::WriteFile(path, before);
        env.Reset();
        return IO::fileSystem.WriteFileAtomically(At(path), after);
    };
    ASSERT_EQ(write(), IO::kOk);
    const Call calls[] = {Call::Open,  Call::Write, Call::Fsync, Call::Rename,
                          Call::Close, Call::Chmod, Call::Lock,  Call::List};
    int counts[krtest::kCallKinds] = {};
    for (Call call : calls) counts[static_cast<int>(call)] = env.Count(call);
    ASSERT_GE(counts[static_cast<int>(Call::Rename)], 1);

    int failures = 0;
    for (Call call : calls) {
        for (int n = 1; n <= counts[static_cast<int>(call)]; ++n) {
            for (int error : kErrors) {
                SCOPED_TRACE(std::string(CallName(call)) + " #" + std::to_string(n) + " " +
                             std::strerror(error));
                krtest::WriteFile(path, before);
                env.Reset();
                env.FailNth(call, n, error);
                int status = IO::fileSystem.WriteFileAtomically(At(path), after);
                EXPECT_EQ(env.Struck(), 1);
                if (error == EINTR) {
                    EXPECT_EQ(status, IO::kOk);
                }
                EXPECT_EQ(krtest::ReadFile(path), status == IO::kOk ? after : before);
                if (status == IO::kOk) {
                    EXPECT_EQ(krtest::ModeOf(path), 0600u);
                }
                EXPECT_EQ(Names(tmp.Path()), std::vector<std::string>{"store.xml"});
                failures += status != IO::kOk;
            }
        }
    }
    // The steps that make the new file can't fail unnoticed.
    for (Call call : {Call::Open, Call::Write, Call::Fsync, Call::Rename}) {
        krtest::WriteFile(path, before);
        env.Reset();
        env.FailNth(call, 1, EIO);
        EXPECT_NE(IO::fileSystem.WriteFileAtomically(At(path), after), IO::kOk) << CallName(call);
        EXPECT_EQ(krtest::ReadFile(path), before);
    }
    EXPECT_GT(failures, 0);

    // Short writes are continued, wherever they happen.
    for (int n = 1; n <= counts[static_cast<int>(Call::Write)] + 1; ++n) {
        krtest::WriteFile(path, before);
        env.Reset();
        env.ShortenNthWrite(n);
        ASSERT_EQ(IO::fileSystem.WriteFileAtomically(At(path), after), IO::kOk);
        EXPECT_EQ(krtest::ReadFile(path), after);
    }
}

TEST(FaultFileLayer, FilesReadAndWriteThroughInterruptionsAndShortWrites) {
    krtest::TempFolder tmp;
    krtest::FaultEnv env;
    const std::string text(5000, 'x');
    IO::File file(At(tmp.Sub("f")), IO::kNotFoundCreate);
    ASSERT_EQ(file.GetStatus(), IO::kOk);

    env.FailNth(Call::Open, 1, EINTR);
    ASSERT_EQ(file.Open(IO::kOpenWrite), IO::kOk);
    env.FailNth(Call::Write, 1, EINTR);
    env.ShortenNthWrite(2);
    ASSERT_EQ(file.Write(text.data(), text.size()), IO::kOk);
    file.Close();
    EXPECT_EQ(krtest::ReadFile(tmp.Sub("f")), text);

    ASSERT_EQ(file.Open(IO::kOpenRead), IO::kOk);
    env.FailNth(Call::Read, 1, EINTR);
    std::string back(text.size(), '\0');
    std::size_t got = 0;
    ASSERT_EQ(file.Read(back.data(), back.size(), &got), IO::kOk);
    EXPECT_EQ(back.substr(0, got), text);
    env.FailNth(Call::Read, 1, EIO);
    EXPECT_EQ(file.Read(back.data(), back.size(), &got), IO::kErrIO);
    file.Close();

    // Failures come back as the layer's status codes.
    env.FailNth(Call::Open, 1, EACCES);
    EXPECT_EQ(file.Open(IO::kOpenRead), IO::kErrAccessDenied);
    env.FailNth(Call::Mkdir, 1, EROFS);
    EXPECT_EQ(IO::fileSystem.CreateFolderTree(At(tmp.Sub("a/b"))), IO::kErrAccessDenied);
    env.FailNth(Call::Mkdir, 2, EINTR);
    EXPECT_EQ(IO::fileSystem.CreateFolderTree(At(tmp.Sub("a/b"))), IO::kOk);
    env.FailNth(Call::Unlink, 1, EIO);
    EXPECT_EQ(IO::fileSystem.DeleteFile(At(tmp.Sub("f"))), IO::kErrIO);
    EXPECT_TRUE(krtest::Exists(tmp.Sub("f")));
    env.FailNth(Call::Unlink, 1, EINTR);
    EXPECT_EQ(IO::fileSystem.DeleteFile(At(tmp.Sub("f"))), IO::kOk);
    EXPECT_FALSE(krtest::Exists(tmp.Sub("f")));
}

TEST(FaultFileLayer, EverythingMadeIsPrivateWhateverTheUmask) {
    for (mode_t mask : {mode_t(0), mode_t(022), mode_t(0277)}) {
        SCOPED_TRACE("umask " + std::to_string(mask));
        krtest::TempFolder tmp;
        Umask scoped(mask);
        ASSERT_EQ(IO::fileSystem.CreateFolderTree(At(tmp.Sub("a/b"))), IO::kOk);
        EXPECT_EQ(IO::Folder(At(tmp.Sub("c")), IO::kNotFoundCreate).GetStatus(), IO::kOk);
        EXPECT_EQ(IO::File(At(tmp.Sub("created")), IO::kNotFoundCreate).GetStatus(), IO::kOk);
        IO::File written(At(tmp.Sub("written")));
        ASSERT_EQ(written.Open(IO::kOpenWrite), IO::kOk);
        written.Close();
        ASSERT_EQ(IO::fileSystem.WriteFileAtomically(At(tmp.Sub("a/b/stored")), "x"), IO::kOk);
        {
            ZR::FileLogSink sink(tmp.Sub("a/log"));
            ASSERT_TRUE(sink.IsOpen());
        }
        for (const char* folder : {"a", "a/b", "c"})
            EXPECT_EQ(krtest::ModeOf(tmp.Sub(folder)), 0700u) << folder;
        for (const char* file : {"created", "written", "a/b/stored", "a/log"})
            EXPECT_EQ(krtest::ModeOf(tmp.Sub(file)), 0600u) << file;
    }
}

TEST(FaultFileLayer, LeftoverTemporaryFilesGoWithTheNextWriteUnlessSomeoneHoldsThem) {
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

    // One holder in this process, through a second open file description...
    IO::File holder(At(temp("held02")));
    ASSERT_EQ(holder.Open(IO::kOpenHold), IO::kOk);
    // ...and one in another process.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        IO::File file(At(temp("child3")));
        char status = file.Open(IO::kOpenHold) == IO::kOk ? 'h' : 'f';
        if (::write(ready[1], &status, 1) != 1) _exit(2);
        while (true) ::pause();
    }
    ChildGuard guard{pid};
    char status = 0;
    ASSERT_EQ(::read(ready[0], &status, 1), 1);
    ASSERT_EQ(status, 'h');

    ASSERT_EQ(IO::fileSystem.WriteFileAtomically(At(path), "new"), IO::kOk);
    EXPECT_EQ(Names(tmp.Path()),
              (std::vector<std::string>{".Data.xml.tmp-child3", ".Data.xml.tmp-dir005",
                                        ".Data.xml.tmp-held02", ".Data.xml.tmp-toolong",
                                        ".Other.xml.tmp-dead04", "Data.xml"}));
    EXPECT_EQ(krtest::ReadFile(temp("dir005") + "/inside"), "kept");

    // Once their writers are gone, the next write takes them too.
    guard.End();
    ::close(ready[0]);
    ::close(ready[1]);
    holder.Close();
    ASSERT_EQ(IO::fileSystem.WriteFileAtomically(At(path), "newer"), IO::kOk);
    EXPECT_EQ(Names(tmp.Path()),
              (std::vector<std::string>{".Data.xml.tmp-dir005", ".Data.xml.tmp-toolong",
                                        ".Other.xml.tmp-dead04", "Data.xml"}));
    EXPECT_EQ(krtest::ReadFile(path), "newer");
}

TEST(FaultFileLayer, FileDeletesRefuseFoldersAndDisplayTextsCarryNoToken) {
    krtest::TempFolder tmp;
    ASSERT_EQ(::mkdir(tmp.Sub("@Lock").c_str(), 0700), 0);
    krtest::WriteFile(tmp.Sub("@Lock/keep"), "1");
    EXPECT_EQ(IO::fileSystem.DeleteFile(At(tmp.Sub("@Lock"))), IO::kErrIsAFolder);
    EXPECT_EQ(IO::Folder(tmp.Location()).DeleteFile("@Lock"), IO::kErrIsAFolder);
    EXPECT_EQ(krtest::ReadFile(tmp.Sub("@Lock/keep")), "1");
    krtest::WriteFile(tmp.Sub("plain"), "");
    ASSERT_EQ(::symlink(tmp.Sub("@Lock").c_str(), tmp.Sub("link").c_str()), 0);
    EXPECT_EQ(IO::Folder(tmp.Location()).DeleteFile("plain"), IO::kOk);
    EXPECT_EQ(IO::fileSystem.DeleteFile(At(tmp.Sub("link"))), IO::kOk);  // the link, not its target
    EXPECT_EQ(Names(tmp.Path()), std::vector<std::string>{"@Lock"});

    IO::Location server = IO::Location::ServerLocation("https://anna:pw-sentinel@srv:8443/x",
                                                       "anna", "tok-sentinel", "/P/Q");
    for (const ZR::UniString& text : {server.ToPath(), server.ToDisplayText(),
                                      KRC::ErrorWritingFile(server).GetFileLocationString()}) {
        EXPECT_EQ(text.Std().find("tok-sentinel"), std::string::npos) << text.Std();
        EXPECT_EQ(text.Std().find("pw-sentinel"), std::string::npos) << text.Std();
    }
    EXPECT_EQ(server.ToDisplayText(), "anna@https://anna@srv:8443/x/P/Q");
    IO::Location back;
    ASSERT_TRUE(back.Set(server.ToText()));
    EXPECT_EQ(back, server);  // the stored text form still carries everything
}

}  // namespace
