// The rules of window frames, split positions and bookmark colours.

#include <QtTest>

#include "Window/WindowMemory.hpp"

using namespace pemo;
using namespace Qt::Literals::StringLiterals;
using Mode = SplitPositionMemory::Mode;

Q_DECLARE_METATYPE(std::optional<QRect>)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(pemo::SplitPositionMemory::Mode)

class WindowMemoryTests : public QObject {
    Q_OBJECT

    const QList<QRect> screens{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1280, 1024)};

private Q_SLOTS:
    // The negative x matters: a window may start left of the origin, and its sign has to survive
    // the text.
    void aFrameTextReadsBack()
    {
        const QRect frame(-40, 25, 1200, 800);
        QCOMPARE(WindowFrameMemory::decode(WindowFrameMemory::encode(frame)), std::optional<QRect>(frame));
        QCOMPARE(WindowFrameMemory::decode(u"nonsense"_s), std::nullopt);
        QCOMPARE(WindowFrameMemory::key(u"main"_s), u"windowFrame.main"_s);
    }

    void theStoredFrameIsRestoredWhereItFits_data()
    {
        QTest::addColumn<std::optional<QString>>("stored");
        QTest::addColumn<std::optional<QRect>>("restored");
        // The rows give plain rectangles and leave the text format to encode, so only the
        // unreadable row depends on how the text looks.
        auto text = [](QRect r) { return std::optional<QString>(WindowFrameMemory::encode(r)); };
        QTest::newRow("nothing stored") << std::optional<QString>() << std::optional<QRect>();
        QTest::newRow("unreadable") << std::optional<QString>(u"{{1, 2}}"_s) << std::optional<QRect>();
        QTest::newRow("as stored") << text({100, 80, 1000, 700}) << std::optional(QRect(100, 80, 1000, 700));
        // This row and the next miss the smallest size by one point in one direction each, while
        // the other direction is ample.
        QTest::newRow("199 wide") << text({100, 80, 199, 700}) << std::optional<QRect>();
        QTest::newRow("149 high") << text({100, 80, 1000, 149}) << std::optional<QRect>();
        QTest::newRow("on the second screen") << text({2000, 40, 900, 600}) << std::optional(QRect(2000, 40, 900, 600));
        // The size is cut first, from 3000 by 2000 to the screen's 1280 by 1024; only then does
        // the corner move from 1950, 10 to 1920, 0.
        QTest::newRow("larger than its screen, cut and moved onto it")
            << text({1950, 10, 3000, 2000}) << std::optional(QRect(1920, 0, 1280, 1024));
        // Only 220 of the 1000 points in width lie on the first screen and 780 on the second, yet
        // the frame returns to the first: 1920 - 1000 = 920. Restoring thus picks its screen
        // differently from fitted, which goes by the largest share.
        QTest::newRow("past the right edge, moved back") << text({1700, 100, 1000, 700})
                                                         << std::optional(QRect(920, 100, 1000, 700));
        QTest::newRow("off every screen") << text({5000, 3000, 800, 600}) << std::optional<QRect>();
        // On the first screen 100 by 90 points are visible, on the second 700 by 34. Neither is
        // enough to grab the window, so the frame is dropped.
        QTest::newRow("a sliver on screen") << text({1820, 990, 800, 600}) << std::optional<QRect>();
        // The first screen shows 1920 - 1800 = 120 by 1080 - 960 = 120 points, which is just
        // enough. The frame then moves fully onto it, to 1920 - 800 = 1120 and 1080 - 600 = 480.
        QTest::newRow("120 by 120 on screen, moved onto it")
            << text({1800, 960, 800, 600}) << std::optional(QRect(1120, 480, 800, 600));
    }

    void theStoredFrameIsRestoredWhereItFits()
    {
        QFETCH(std::optional<QString>, stored);
        QFETCH(std::optional<QRect>, restored);
        // The empty list means no other window is open, so no cascade shifts the result.
        QCOMPARE(WindowFrameMemory::restoredFrame(stored, screens, {}), restored);
    }

    // A window without a stored frame, or one that grew past its screen, is cut to the screen
    // it covers most (the first when it covers none) and moved onto it.
    void aFrameIsFittedOntoTheScreenItCoversMost_data()
    {
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRect>("fitted");
        QTest::newRow("inside") << QRect(100, 80, 1000, 700) << QRect(100, 80, 1000, 700);
        QTest::newRow("the main window's default") << QRect(0, 0, 1240, 780) << QRect(0, 0, 1240, 780);
        // The bottom edge would be at 1300; moving up to 1080 - 700 = 380 keeps the size.
        QTest::newRow("below the bottom") << QRect(100, 600, 1000, 700) << QRect(100, 380, 1000, 700);
        // 120 points in width are on the first screen and 880 on the second, so the left edge
        // moves right to 1920.
        QTest::newRow("mostly on the second") << QRect(1800, 100, 1000, 700) << QRect(1920, 100, 1000, 700);
        // The height is cut from 1200 to 1024 and the top moves from -50 to 0; the width fits and
        // stays.
        QTest::newRow("taller than the second") << QRect(2000, -50, 900, 1200) << QRect(2000, 0, 900, 1024);
        QTest::newRow("on none") << QRect(5000, 3000, 800, 600) << QRect(1120, 480, 800, 600);
    }

    void aFrameIsFittedOntoTheScreenItCoversMost()
    {
        QFETCH(QRect, frame);
        QFETCH(QRect, fitted);
        QCOMPARE(WindowFrameMemory::fitted(frame, screens), fitted);
        // A screen of 1024 by 700 takes the default frame of the main window.
        QCOMPARE(WindowFrameMemory::fitted(QRect(0, 0, 1240, 780), {QRect(0, 0, 1024, 700)}), QRect(0, 0, 1024, 700));
    }

    // A new window steps by 26 points right and down for as long as an open one sits at its place.
    void newWindowsCascadePastTheOpenOnes()
    {
        const QRect frame(100, 80, 1000, 700);
        const auto stored = std::optional(WindowFrameMemory::encode(frame));
        const QRect second = *WindowFrameMemory::restoredFrame(stored, screens, {frame});
        QCOMPARE(second, frame.translated(26, 26));
        // The window one point off still counts as being at the stored place, so the first step
        // leads to 26, where the second window sits, and another to 52. The list names them in the
        // opposite order, so one pass through it would not be enough.
        const QRect third = *WindowFrameMemory::restoredFrame(stored, screens, {second, frame.translated(1, -1)});
        QCOMPARE(third, frame.translated(52, 52));
        // A window elsewhere does not push.
        QCOMPARE(*WindowFrameMemory::restoredFrame(stored, screens, {QRect(400, 400, 500, 500)}), frame);
    }

    // The first two arguments must be true and the last two false; each refused line flips exactly
    // one of them.
    void onlyAShownNormalWindowIsSaved()
    {
        QVERIFY(WindowFrameMemory::shouldSave(true, true, false, false));
        QVERIFY(!WindowFrameMemory::shouldSave(false, true, false, false));
        QVERIFY(!WindowFrameMemory::shouldSave(true, false, false, false));
        QVERIFY(!WindowFrameMemory::shouldSave(true, true, true, false));
        QVERIFY(!WindowFrameMemory::shouldSave(true, true, false, true));
    }

    void theDividerIsRestored_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<int>("panes");
        QTest::addColumn<int>("extent");
        QTest::addColumn<std::optional<double>>("stored");
        QTest::addColumn<int>("current");
        QTest::addColumn<std::optional<int>>("position");
        // usable = 1001 - 1 = 1000
        QTest::newRow("fraction") << Mode::leadingFraction << 2 << 1001 << std::optional(0.3) << 500 << std::optional(300);
        // Stored fractions are held between 0.05 and 0.95 on restoring, so neither pane comes back
        // as a strip too thin to use.
        QTest::newRow("0.99 becomes 0.95") << Mode::leadingFraction << 2 << 1001 << std::optional(0.99) << 500 << std::optional(950);
        QTest::newRow("0.01 becomes 0.05") << Mode::leadingFraction << 2 << 1001 << std::optional(0.01) << 500 << std::optional(50);
        QTest::newRow("zero ignored") << Mode::leadingFraction << 2 << 1001 << std::optional(0.0) << 500 << std::optional<int>();
        QTest::newRow("negative ignored") << Mode::leadingFraction << 2 << 1001 << std::optional(-0.5) << 500 << std::optional<int>();
        QTest::newRow("nothing stored") << Mode::leadingFraction << 2 << 1001 << std::optional<double>() << 500 << std::optional<int>();
        // The target is 300 and the divider is at 301, so there is nothing worth moving.
        QTest::newRow("within a point") << Mode::leadingFraction << 2 << 1001 << std::optional(0.3) << 301 << std::optional<int>();
        QTest::newRow("three panes") << Mode::leadingFraction << 3 << 1001 << std::optional(0.3) << 500 << std::optional<int>();
        // Only 101 - 1 = 100 points are usable here, and the divider is left where it is.
        QTest::newRow("too short") << Mode::leadingFraction << 2 << 101 << std::optional(0.3) << 50 << std::optional<int>();
        // The stored length belongs to the pane after the divider, so the position is 1000 - 240 =
        // 760.
        QTest::newRow("trailing") << Mode::trailingLength << 2 << 1001 << std::optional(240.0) << 500 << std::optional(760);
        // The position would be 1000 - 1000 = 0, leaving nothing for the leading pane.
        QTest::newRow("trailing as long as all") << Mode::trailingLength << 2 << 1001 << std::optional(1000.0) << 500 << std::optional<int>();
    }

    void theDividerIsRestored()
    {
        QFETCH(Mode, mode);
        QFETCH(int, panes);
        QFETCH(int, extent);
        QFETCH(std::optional<double>, stored);
        QFETCH(int, current);
        QFETCH(std::optional<int>, position);
        // The constant 1 is the divider's thickness, taken off the extent before any fraction or
        // length is applied.
        QCOMPARE(SplitPositionMemory::restoredPosition(mode, panes, extent, 1, stored, current), position);
    }

    void theDividerIsSavedByMode()
    {
        // 990 of 1000 usable points are saved as 0.99, beyond the bounds; the limit of 0.95 is
        // applied only when the value is read back.
        QCOMPARE(SplitPositionMemory::savedValue(Mode::leadingFraction, 2, 1001, 1, 990, 10), std::optional(0.99));
        QCOMPARE(SplitPositionMemory::savedValue(Mode::trailingLength, 2, 1001, 1, 760, 240), std::optional(240.0));
        // With 99 usable points the split is too short, and nothing is saved that would overwrite
        // a useful value.
        QCOMPARE(SplitPositionMemory::savedValue(Mode::trailingLength, 2, 100, 1, 60, 39), std::nullopt);
        QCOMPARE(SplitPositionMemory::key(u"panes"_s), u"splitPosition.panes"_s);
    }

    // Text that cannot be read gives 0x3B82F6, so the caller gets a colour for any of these
    // inputs.
    void colorsAreReadFromHexText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<quint32>("rgb");
        QTest::newRow("with #") << u"#3B82F6"_s << 0x3B82F6u;
        QTest::newRow("lower case") << u"3b82f6"_s << 0x3B82F6u;
        QTest::newRow("# at both ends") << u"##3B82F6#"_s << 0x3B82F6u;
        QTest::newRow("empty") << u""_s << 0x3B82F6u;
        QTest::newRow("not hex") << u"zz"_s << 0x3B82F6u;
        QTest::newRow("# inside") << u"#3B#82F6"_s << 0x3B82F6u;
        // Short text is read as a plain number, 0xABC, and not widened to AABBCC as in CSS.
        QTest::newRow("three digits") << u"ABC"_s << 0x000ABCu;
        QTest::newRow("eight digits") << u"FF3B82F6"_s << 0x3B82F6u;
        // Nine digits do not fit into 32 bits, so the text counts as unreadable and is not cut to
        // its lower part.
        QTest::newRow("over 32 bits") << u"1FFFFFFFF"_s << 0x3B82F6u;
        QTest::newRow("red") << u"#ff0000"_s << 0xFF0000u;
        QTest::newRow("prefix") << u"0x10"_s << 0x3B82F6u;
    }

    void colorsAreReadFromHexText()
    {
        QFETCH(QString, text);
        QFETCH(quint32, rgb);
        QCOMPARE(colorFromHex(text), rgb);
    }
};

// Screens are passed in as plain rectangles, so the rules run without a display.
QTEST_GUILESS_MAIN(WindowMemoryTests)
#include "WindowMemoryTests.moc"
