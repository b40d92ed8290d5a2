// The cross-sell page: entries fill description slots, spare slots hide, the site link and the
// centred texts, links opened through the host, centring done once.
#include "online/xsell.h"

#include "tests/windows/libfixture.h"
#include "windows/text.h"
#include "windows/windowlibrary.h"

namespace xselltest {

// Installs the cross-sell window type for every test and removes its creator afterwards, so later
// tests do not build it.
class XSellTest : public libtest::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    InstallCrossSellWindow();
  }
  void TearDown() override {
    SetCrossSellCreator(nullptr);
    LibraryTest::TearDown();
  }

  // A page with eight description texts and their link windows, the logos and the centred texts.
  static void BuildPage() {
    // Rows are 60 pixels apart; label '#' gives each text a label that SetupXSell must overwrite.
    std::string items = "XSellWindow{ name = 'xs', w = 800, h = 600, ";
    for (int n = 1; n <= 8; ++n)
      items += "Text{ name = 'descrip" + std::to_string(n) + "', x = 10, y = " + std::to_string(n * 60) +
               ", w = 300, h = 50, label = '#' }, Window{ name = 'xsellbutton" + std::to_string(n) +
               "', x = 400, y = " + std::to_string(n * 60) + ", w = 40, h = 20 }, ";
    items +=
        "Window{ name = 'xsellbutton0', x = 100, y = 100, w = 41, h = 21 }, "
        "Window{ name = 'gamesite', x = 500, y = 20, w = 60, h = 30 }, "
        "Text{ name = 'centertext1', x = 0, y = 560, w = 400, h = 20, label = '#' }, "
        "Text{ name = 'centertext2', x = 400, y = 560, w = 400, h = 20, label = '#' } }";
    Build(items);
  }
  // Tests assert this is not null before relying on it.
  static TXSellWindow* Page() { return TXSellWindow::Cast(Named<TWindow>("xs")); }
  static bool Shown(const char* name) { return Named<TWindow>(name)->IsVisible(); }
  static std::string Label(const char* name) { return Named<TText>(name)->GetLabel().c_str(); }
};

// Three games, the second with an empty link text, plus a site link and both centred texts.
const char* const kThreeGames =
    "<xsell>"
    "<gameinfo description=\"First game\" linktext=\"Try it\" link=\"http://one.example/\"/>"
    "<gameinfo description=\"Second game\" linktext=\"\" link=\"http://two.example/\"/>"
    "<gameinfo description=\"Third game\" linktext=\"More\" link=\"http://three.example/\"/>"
    "<sitelink link=\"http://site.example/\"/>"
    "<centertext text1=\"Left words\" text2=\"Right words\"/>"
    "</xsell>";

TEST_F(XSellTest, EntriesFillSlotsAndTheRestHide) {
  // The file is published before Run, so SetupXSell finds it when the page is set up.
  Publish(kCrossSellFile, kThreeGames);
  Run([] {
    BuildPage();
    ASSERT_NE(Page(), nullptr);
    Do("SetupXSell()");
    // The link text becomes an underlined anchor whose id names the slot's button window.
    EXPECT_EQ(Label("descrip1"), "First game <u><font color=\"003cff\"><a id='xsellbutton1'>Try it</a></font></u>");
    // An empty link text shows the description alone.
    EXPECT_EQ(Label("descrip2"), "Second game");
    EXPECT_EQ(Label("descrip3"), "Third game <u><font color=\"003cff\"><a id='xsellbutton3'>More</a></font></u>");
    for (int n = 1; n <= 8; ++n) {
      SCOPED_TRACE(n);
      const std::string descrip = "descrip" + std::to_string(n), button = "xsellbutton" + std::to_string(n);
      // Slots 1 to 3 hold games; slots 4 to 8 hide both the text and its button.
      EXPECT_EQ(Shown(descrip.c_str()), n <= 3);
      EXPECT_EQ(Shown(button.c_str()), n <= 3);
    }
    EXPECT_TRUE(Shown("gamesite"));
    EXPECT_EQ(Label("centertext1"), "Left words");
    EXPECT_EQ(Label("centertext2"), "Right words");
  });
}

TEST_F(XSellTest, LinksOpenThroughTheHostWithinTheirRange) {
  Publish(kCrossSellFile, kThreeGames);
  Run([this] {
    BuildPage();
    Do("SetupXSell()");
    // Index 1 is never launched, so the expected list holds the site link, then games two and
    // three.
    for (int index : {0, 2, 3, -1, 8, 4}) Do("LaunchGameLink(" + std::to_string(index) + ")");
    // Out of range opens nothing; an unused slot opens an empty link, which the host refuses.
    std::vector<std::string> expected = {"http://site.example/", "http://two.example/", "http://three.example/"};
    EXPECT_EQ(host.openedUrls, expected);
  });
}

TEST_F(XSellTest, WithoutASiteLinkTheSiteHidesAndLinkZeroIsEmpty) {
  Publish(kCrossSellFile, "<xsell><gameinfo description=\"Only\" link=\"http://one.example/\"/></xsell>");
  Run([] {
    BuildPage();
    Do("SetupXSell()");
    EXPECT_FALSE(Shown("gamesite"));
    // Link 0 is the site link, so without one it is empty.
    EXPECT_TRUE(Page()->GetLink(0).empty());
    EXPECT_EQ(Page()->GetLink(1), str("http://one.example/"));
  });
}

TEST_F(XSellTest, AMissingOrRootlessFileHidesEverySlot) {
  struct Case {
    const char* bytes;  // null: no file at all
    const char* line;
  } const cases[] = {
      {nullptr, "ERROR: can't read xsell/xsell.xml"},
      {"<other><gameinfo description=\"x\"/></other>", "ERROR: xsell/xsell.xml has no \"xsell\" element"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Clears the files of the previous case, so the missing-file case really finds no file.
    files.clear();
    if (c.bytes) Publish(kCrossSellFile, c.bytes);
    Run([&] {
      BuildPage();
      Do("SetupXSell()");
      for (int n = 1; n <= 8; ++n) EXPECT_FALSE(Shown(("descrip" + std::to_string(n)).c_str()));
      EXPECT_FALSE(Shown("gamesite"));
      EXPECT_TRUE(Logged(c.line));
    });
  }
}

TEST_F(XSellTest, MoreThanSevenGamesKeepSevenLinks) {
  std::string xml = "<xsell>";
  // Nine games, two past the seven link slots.
  for (int n = 1; n <= 9; ++n)
    xml += "<gameinfo description=\"G" + std::to_string(n) + "\" link=\"http://g" + std::to_string(n) + "/\"/>";
  Publish(kCrossSellFile, xml + "</xsell>");
  Run([] {
    BuildPage();
    Do("SetupXSell()");
    EXPECT_EQ(Page()->GetLink(7), str("http://g7/"));
    // The eighth game still fills its description slot though it gets no link.
    EXPECT_EQ(Label("descrip8"), "G8");
    EXPECT_TRUE(Logged("ERROR: xsell/xsell.xml: game 8 has no link slot (at most 7)"));
  });
}

TEST_F(XSellTest, WindowsAreCentredOnTheirCornerOnce) {
  Publish(kCrossSellFile, kThreeGames);
  Run([] {
    BuildPage();
    Do("SetupXSell()");
    // 41x21 at (100, 100): half sizes round toward zero.
    EXPECT_EQ(Named<TWindow>("xsellbutton0")->GetRect(), TRect(80, 90, 121, 111));
    // 60x30 at (500, 20): 500 - 30 = 470 and 20 - 15 = 5.
    EXPECT_EQ(Named<TWindow>("gamesite")->GetRect(), TRect(470, 5, 530, 35));
    Do("SetupXSell()");
    // A second SetupXSell leaves the rectangle where the first one put it.
    EXPECT_EQ(Named<TWindow>("xsellbutton0")->GetRect(), TRect(80, 90, 121, 111));
  });
}

TEST_F(XSellTest, FunctionsOutlivingThePageDoNothing) {
  Publish(kCrossSellFile, kThreeGames);
  Run([this] {
    BuildPage();
    TXSellWindow* page = Page();
    // The page is taken from its parent and deleted, so the functions below run with no page to
    // act on.
    page->GetParent()->RemoveChild(page);
    delete page;
    Do("SetupXSell() LaunchGameLink(0)");
    EXPECT_TRUE(host.openedUrls.empty());
  });
}

}  // namespace xselltest
