/*
 * Follows a mark's handle from the model to the screen: a cell watches its mark, derives the
 * handle's shape, text and font from it, and the waveform control repaints the handle. Changes to
 * the mark reach the cell through the main queue, so the helpers drain it after an edit and before
 * the cell is read. The waveform tests also depend on which maker of cells is installed, a setting
 * shared by the whole process.
 */
#include "playback/PlaybackFixture.h"

#include "model/CVNAudioMark.h"
#include "ui/marks/MacAudioMarkLineSliderCell.h"
#include "ui/toolkit/AppColors.h"
#include "ui/waveform/MacWaveformControl.h"

#include <QCoreApplication>
#include <QPaintEvent>

#include <gtest/gtest.h>

using namespace vtest::playback;

namespace {

// Counts redraw requests, so a test can tell that a call asked for none.
struct Redraws : MacLineSliderCellProtocol {
    int count = 0;
    void macLineSliderCellNeedsRedraw(MacLineSliderCell*) override { ++count; }
};

struct MarkHandleCell : PlaybackFixture {
    SongPtr song;
    void SetUp() override {
        PlaybackFixture::SetUp();
        song = addSong(QStringLiteral("Tone"), 8.0);
    }
    std::shared_ptr<CVNAudioMark> mark(double time) {
        return controller->addAudioMarkToMediaItemLocalData(song, time, QVariant());
    }
    // Makes the edit, waits for it, then drains the main queue, so the cell has received the
    // change by the time this returns.
    static void change(const std::shared_ptr<CVNAudioMark>& m, const std::function<void()>& edit) {
        cvnPerformBlockAndWait(m, edit);
        drainMain();
    }
    static QString text(const MacAudioMarkLineSliderCell& cell) {
        return cell.extraDrawingData() ? cell.extraDrawingData()->handleText : QStringLiteral("<none>");
    }
};

// The handle follows the mark's type and short label as they change, wherever the change is made.
TEST_F(MarkHandleCell, TheHandleFollowsTheMarksTypeAndShortLabel) {
    const auto m = mark(1.0);
    MacAudioMarkLineSliderCell cell;
    Redraws redraws;
    cell.setDelegate(&redraws);
    cell.setHandleSize(QSizeF(20, 20));
    EXPECT_FALSE(cell.audioMarkType()) << "no type before the first delivery";
    change(m, [&] { m->setType(2); });
    cell.setAudioMark(m);
    // Attaching the mark does not yet deliver its type; the drain does, and the checks below rely
    // on it.
    drainMain();
    EXPECT_EQ(cell.audioMark(), platform::ObjectPtr(m));
    EXPECT_EQ(cell.audioMarkType(), 2);
    EXPECT_EQ(cell.handleType(), MacLineSliderHandleTypeMark);
    EXPECT_EQ(text(cell), QStringLiteral("1")) << "a mark without its own label shows its number";
    ASSERT_TRUE(cell.extraDrawingData()->handleFont);
    EXPECT_EQ(cell.extraDrawingData()->handleFont->pointSizeF(), 20.0);
    EXPECT_EQ(cell.extraDrawingData()->verticalOffset, -4);
    EXPECT_EQ(cell.extraDrawingData()->handleFontColor, XXAppColors::audioMarkLargeFontColor());

    change(m, [&] { m->setShortLabel(QStringLiteral("V1")); });
    EXPECT_EQ(text(cell), QStringLiteral("V1"));
    change(m, [&] { m->setType(3); });
    EXPECT_EQ(cell.handleType(), MacLineSliderHandleTypeSkipMark);
    EXPECT_EQ(text(cell), QString()) << "skip handles carry no text";

    const int before = redraws.count;
    cell.setAudioMarkType(3);
    EXPECT_EQ(redraws.count, before) << "the same type again changes nothing";

    // The type set next would turn the handle back into a plain mark if the cell were still
    // listening.
    cell.setAudioMark(nullptr);
    change(m, [&] { m->setType(2); });
    EXPECT_EQ(cell.handleType(), MacLineSliderHandleTypeSkipMark) << "a cell let go of its mark stops following it";
}

// The regions a widget was asked to paint.
struct PaintRecorder : QObject {
    QRegion painted;
    // Returning false lets the event go on to the widget, so it paints as usual while the region
    // is noted.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent*>(event)->region();
        return false;
    }
};

// A handle that keeps its place but changes its label or shape is repainted there, not left as it was drawn.
TEST_F(MarkHandleCell, TheWaveformRepaintsARelabelledOrRetypedHandleWhereItStands) {
    // Has to come before the control builds its cells, because the installed maker decides their
    // class.
    MacAudioMarkLineSliderCell::install();
    make();
    apc->setCurrentItemLocalData(song);
    // Waits until the player knows the song's duration, before a mark is added and the control is
    // built.
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return apc->mediaItemDuration() > 0; }));
    const auto m = mark(2.0);
    change(m, [&] { m->setType(2); });
    MacWaveformControl control(apc);
    control.resize(650, 72);
    control.setContentSize({650, 72});
    control.setMarkHandleSize({20, 30});
    control.setLoopMarkHandleSize({20, 30});
    control.setDrawingOffset({25, 0});
    control.show();
    ASSERT_TRUE(vtest::runMainLoopUntil([&] { return control.audioMarkCellsArray().size() == 1; }));
    drainMain();
    // Works off the paints left over from showing the control, so that the recorder sees just what
    // an edit causes.
    QCoreApplication::processEvents();
    auto* cell = control.audioMarkCellsArray().front();
    // Rounded outwards to whole pixels, to match the integer regions of paint events.
    const QRect handle = cell->handleRect().toAlignedRect();
    ASSERT_FALSE(handle.isEmpty());
    const std::pair<const char*, std::function<void()>> edits[] = {
        {"relabelled", [&] { m->setShortLabel(QStringLiteral("V")); }}, {"retyped", [&] { m->setType(3); }}};
    // The edits add up: the mark already has its label when its type changes. A fresh recorder in
    // each round keeps the first repaint from counting for the second.
    for (const auto& [what, edit] : edits) {
        SCOPED_TRACE(what);
        PaintRecorder recorder;
        control.installEventFilter(&recorder);
        change(m, edit);
        // The edit merely schedules a repaint; the paint event arrives while events are processed,
        // so the filter must stay in place until then.
        QCoreApplication::processEvents();
        control.removeEventFilter(&recorder);
        EXPECT_EQ(cell->handleRect().toAlignedRect(), handle) << "the handle did not move";
        EXPECT_TRUE(recorder.painted.intersects(handle)) << "the handle was not repainted";
    }
}

TEST_F(MarkHandleCell, HandleTypesAndTextAttributesFollowTheTablesOfMarkTypesAndWidths) {
    const struct {
        int type;
        bool loopMarkB;
        double width;
        int32_t handle;
        double pointSize, offset;
    } rows[] = {
        {1, false, 20, MacLineSliderHandleTypeLoopMarkStart, 20, -4},
        {1, true, 20, MacLineSliderHandleTypeLoopMarkEnd, 20, -4},
        {3, false, 9, MacLineSliderHandleTypeSkipMark, 9, -2},
        {2, false, 9, MacLineSliderHandleTypeMark, 9, -2},
        {0, false, 9.5, MacLineSliderHandleTypeMark, 20, -4},
    };
    double time = 0.5;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type * 10 + row.loopMarkB);
        // Marks are placed at 1.5, 2.5 and so on up to 5.5, so no two share a time and they fit
        // into the 8 second song.
        time += 1.0;
        const auto m = mark(time);
        ASSERT_TRUE(m);
        change(m, [&] {
            m->setType(row.type);
            // A loop mark also gets an end, half a second after its start.
            if (row.type == 1)
                m->setValueForKey(time + 0.5, QStringLiteral("loopTime"));
        });
        MacAudioMarkLineSliderCell cell;
        cell.setHandleSize(QSizeF(row.width, 18));
        cell.setLoopMarkB(row.loopMarkB);
        cell.setAudioMark(m);
        drainMain();
        EXPECT_EQ(cell.handleType(), row.handle);
        ASSERT_TRUE(cell.extraDrawingData());
        EXPECT_EQ(cell.extraDrawingData()->handleFont->pointSizeF(), row.pointSize);
        EXPECT_EQ(cell.extraDrawingData()->verticalOffset, row.offset);
    }
}

TEST_F(MarkHandleCell, TheWaveformControlMakesTheMarksInterfacesCellOnceInstalled) {
    MacAudioMarkLineSliderCell::install();
    EXPECT_TRUE(dynamic_cast<MacAudioMarkLineSliderCell*>(MacWaveformMarkCell::make().get()));
    // An empty maker brings back a cell of another class. The maker is static, so this also undoes
    // the installation for whatever runs afterwards in the process.
    MacWaveformMarkCell::setMaker({});
    EXPECT_FALSE(dynamic_cast<MacAudioMarkLineSliderCell*>(MacWaveformMarkCell::make().get()));
}

} // namespace
