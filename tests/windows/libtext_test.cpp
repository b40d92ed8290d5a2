// Text windows: labels and their look-up, font defaults, links that press buttons, scrolling.
#include "tests/windows/libfixture.h"

#include "render/textlayout.h"
#include "windows/text.h"

namespace libtexttest {

using libtest::LibraryTest;

TEST_F(LibraryTest, LabelsAreLookedUpUnlessMarkedOrNumbers) {
  Run([] {
    // The "Play" entry would show as "wrong" if the mark were stripped and the rest looked up.
    // With look-up on, "12a" has no entry and shows "#####", while "12.5" and "1.2.3" show as
    // written. With look-up off, every label shows as written.
    Strings({{"menu_play", "Play the game"}, {"Play", "wrong"}});
    struct Case {
      const char* label;
      bool lookup;
      const char* shown;
    } const cases[] = {
        {"#Play", true, "Play"},
        {"12.5", true, "12.5"},
        {"menu_play", true, "Play the game"},
        {"#Play", false, "#Play"},
        {"menu_play", false, "menu_play"},
        {"1.2.3", true, "1.2.3"},
        {"12a", true, "#####"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      // Set in each case, so a case with look-up off does not carry into the next.
      Manager()->SetLabelLookup(c.lookup);
      Build(std::string("Text{ name = 't', w = 200, h = 40, label = '") + c.label + "' }");
      TText* text = Named<TText>("t");
      ASSERT_NE(text, nullptr);
      EXPECT_STREQ(text->GetLabel().c_str(), c.shown);
      // Detached before deletion, so the modal keeps no pointer to it and the next build adds the
      // only 't'.
      Manager()->GetTopModal()->RemoveChild(text);
      delete text;
    }
  });
}

TEST_F(LibraryTest, FontTablesFallBackToTheDefaults) {
  Run([] {
    // Layouts of the same text agree on their bounds exactly when they agree on the size.
    auto bounds = [](const std::string& font) {
      Build("Text{ name = 'f', w = 400, h = 200, label = '#Wide label', " + font + " }");
      TText* text = Named<TText>("f");
      TRect rect = text->GetTextRect();
      // Copied while the window still exists, since the window is deleted before the pair is
      // returned.
      std::string fontName = text->GetLayout()->GetFontName().c_str();
      Manager()->GetTopModal()->RemoveChild(text);
      delete text;
      return std::make_pair(rect, fontName);
    };
    const auto none = bounds("");
    EXPECT_EQ(none.second, "__DEFAULT");
    EXPECT_EQ(bounds("font = { '__DEFAULT' }").first, none.first);
    EXPECT_EQ(bounds("font = { '__DEFAULT', 16 }").first, none.first);
    EXPECT_NE(bounds("font = { '__DEFAULT', 30 }").first, none.first);
    // A size of 0 is not the same as leaving the size out: it lays out like 12, while an absent
    // size lays out like 16.
    EXPECT_EQ(bounds("font = { '__DEFAULT', 0 }").first, bounds("font = { '__DEFAULT', 12 }").first);
    EXPECT_NE(bounds("font = { '__DEFAULT', 0 }").first, none.first);
  });
}

TEST_F(LibraryTest, TextWithoutFontTableIsDrawnGreen) {
  Run([this] {
    Build("Text{ name = 'g', x = 10, y = 10, w = 300, h = 60, label = '#MMMMMMMM', font = { '__DEFAULT', 40 } }");
    std::vector<uint32_t> frame = Frame();
    ASSERT_EQ(frame.size(), size_t(800 * 600));
    int green = 0, other = 0;
    for (int y = 10; y < 70; ++y)
      for (int x = 10; x < 310; ++x) {
        // Only the low three bytes are kept. Black is background and is skipped, so only drawn
        // text is counted.
        uint32_t p = frame[size_t(y) * 800 + x] & 0xFFFFFF;
        if (p == 0) continue;
        // Antialiased edges blend toward black; the hue stays pure green.
        (((p >> 16) & 0xFF) == 0 && (p & 0xFF) == 0 ? green : other)++;
      }
    EXPECT_GT(green, 100);
    EXPECT_EQ(other, 0);
  });
}

TEST_F(LibraryTest, ATextWindowWithoutSizeLogsAndStaysEmpty) {
  Run([] {
    struct Case {
      const char* size;
      bool made;
    } const cases[] = {{"w = 0, h = 20", false}, {"w = 20, h = 0", false}, {"w = 1, h = 1", true}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.size);
      Manager()->SetLabelLookup(true);
      Build(std::string("Text{ name = 'z', label = '#Zed', ") + c.size + " }");
      TText* text = Named<TText>("z");
      ASSERT_NE(text, nullptr);
      // A layout is made only when both sides are nonzero, and even the 1 by 1 layout claims no
      // press.
      EXPECT_EQ(text->GetLayout() != nullptr, c.made);
      EXPECT_FALSE(text->OnMouseDown(0, 0));
      Manager()->GetTopModal()->RemoveChild(text);
      delete text;
    }
    // Checked once after the loop; the label is logged without its '#'.
    EXPECT_TRUE(Logged("ERROR: Attempting to create text window of size(0,0): named 'z', label 'Zed'"));
  });
}

TEST_F(LibraryTest, ALinkPressesTheButtonOfItsNameOnTheSamePage) {
  PublishImage("btn.png", 40, 20, 0xFF808080);
  Run([] {
    Build(
        "Button{ name = 'go', x = 600, y = 10, graphics = { 'btn.png', 'btn.png', 'btn.png' } },"
        "Text{ name = 'plain', x = 600, y = 100, w = 50, h = 20, label = '#x' },"
        "Text{ name = 'links', x = 0, y = 0, w = 400, h = 200,"
        "  label = '#<a id=\"go\">Go there</a><br><a id=\"plain\">Plain</a><br><a id=\"gone\">Gone</a><br>tail' }");
    TText* links = Named<TText>("links");
    ASSERT_NE(links, nullptr);
    // The first row of each link, found by probing down the left edge.
    std::map<std::string, std::pair<int, int>> at;
    // Each link starts a line, so probing the left 60 pixels finds all of them. "tail" is no link,
    // hence exactly three ids.
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 60; ++x) {
        str id = links->GetLayout()->GetLinkAt(TVec2(float(x), float(y)), 0);
        // The first pixel found is moved 2 right and 2 down, so later presses land inside the link
        // rather than on its edge.
        if (!id.empty() && !at.count(id.c_str())) at[id.c_str()] = {x + 2, y + 2};
      }
    ASSERT_EQ(at.size(), 3u);
    struct Case {
      const char* down;
      const char* up;
      size_t queued;
      const char* logged;
    } const cases[] = {
        {"go", "go", 1, nullptr},
        {"go", "plain", 0, nullptr},
        {"plain", "plain", 0, "ERROR: Command window plain not a derived class of TButton"},
        {"gone", "gone", 0, "ERROR: Command window gone not found"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.down) + " -> " + c.up);
      // Flushed first, so the difference in the queue count covers only this case's messages.
      Manager()->FlushMessages();
      size_t before = Manager()->GetQueuedMessageCount();
      EXPECT_TRUE(links->OnMouseDown(at[c.down].first, at[c.down].second));
      EXPECT_STREQ(links->GetPressedLink().c_str(), c.down);
      // The release clears the pressed link wherever it lands. Only go released on go queues a
      // message; an id naming no window, or a window that is no button, logs an error instead.
      EXPECT_TRUE(links->OnMouseUp(at[c.up].first, at[c.up].second));
      EXPECT_TRUE(links->GetPressedLink().empty());
      EXPECT_EQ(Manager()->GetQueuedMessageCount() - before, c.queued);
      if (c.logged) {
        EXPECT_TRUE(Logged(c.logged));
      }
    }
    // Below the links: nothing pressed, nothing claimed.
    EXPECT_FALSE(links->OnMouseDown(4, 190));
    EXPECT_FALSE(links->OnMouseUp(4, 190));
  });
}

TEST_F(LibraryTest, TheRotationOriginIsPlacedLikeAPosition) {
  Run([] {
    // An alignment moves the origin back by that fraction of the 200 by 100 size: centre gives 100
    // - 100 and 50 - 50, so 0, 0. kCenter places it as it would centre the window on the 800 by
    // 600 screen: (800 - 200) / 2 = 300 and (600 - 100) / 2 = 250.
    struct Case {
      const char* keys;
      int x, y;
    } const cases[] = {
        {"rotationOriginX = 30, rotationOriginY = 40", 30, 40},
        {"rotationOriginX = 100, rotationOriginY = 50, rotationAlign = kHAlignCenter + kVAlignCenter", 0, 0},
        {"rotationOriginX = 200, rotationOriginY = 100, rotationAlign = kHAlignRight + kVAlignBottom", 0, 0},
        // No negative-position rule: a negative origin is not measured from the far side.
        {"rotationOriginX = -10, rotationOriginY = -20", -10, -20},
        {"rotationOriginX = -10, rotationOriginY = -20, rotationAlign = -1", -10, -20},
        {"rotationOriginX = kCenter, rotationOriginY = kCenter", 300, 250},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.keys);
      Build(std::string("Text{ name = 'r', w = 200, h = 100, label = '#Turned', rotation = 30, ") + c.keys + " }");
      TText* text = Named<TText>("r");
      EXPECT_EQ(text->GetLayout()->GetPivotX(), c.x);
      EXPECT_EQ(text->GetLayout()->GetPivotY(), c.y);
      Manager()->GetTopModal()->RemoveChild(text);
      delete text;
    }
    // Without a rotation the origin is not used.
    Build("Text{ name = 'r', w = 200, h = 100, label = '#Still', rotationOriginX = 30 }");
    EXPECT_EQ(Named<TText>("r")->GetLayout()->GetPivotX(), 0);
  });
}

TEST_F(LibraryTest, ScrollingGoesToTheLastLineFromWhichTheRestFits) {
  Run([this] {
    Build(
        "Text{ name = 's', w = 200, h = 40, label = '#one<br>two<br>three<br>four<br>five<br>six<br>seven' },"
        "Text{ name = 'short', x = 300, w = 200, h = 200, label = '#one' }");
    TText* text = Named<TText>("s");
    TText* fits = Named<TText>("short");
    // Seven lines overflow the 40-pixel height, so the end line is above 0; one line fits the
    // 200-pixel box and ends at 0.
    const float end = float(text->GetLayout()->GetScrollEndLine(1.0f, 0));
    ASSERT_GT(end, 0);
    EXPECT_EQ(fits->GetLayout()->GetScrollEndLine(1.0f, 0), 0);
    // The position is x times (end plus a half): with an end of 5, x = 0.5 gives 2.75, and the 123
    // plays no part. Setting 1.0 a second time leaves the position unchanged and asks for no
    // redraw.
    struct Case {
      float x;
      float position;
      bool redraw;
    } const cases[] = {
        {1.0f, end + 0.5f, true}, {1.0f, end + 0.5f, false}, {0.5f, (end + 0.5f) * 0.5f, true}, {0, 0, true}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.x);
      // Drawing clears the redraw flag, so each case sees only what its own SetScroll asked for.
      Frame();
      EXPECT_FALSE(Manager()->NeedsRedraw());
      text->SetScroll(c.x, 123.0f);
      EXPECT_FLOAT_EQ(text->GetScrollPosition(), c.position);
      EXPECT_EQ(Manager()->NeedsRedraw(), c.redraw);
    }
  });
}

}  // namespace libtexttest
