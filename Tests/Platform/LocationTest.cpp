#include <gtest/gtest.h>

#include "IO/Location.h"
#include "KRClient/KRClientExceptions.h"

using IO::Location;
using IO::Name;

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
