// The music equalizer installed in the player: what the song bus renders goes through the controller's table.

#include "../audio/PlayerFixtures.h"
#include "EqualizerTestSupport.h"
#include "model/ModelFixture.h"

#include "equalizer/CVNEqualizerData.h"
#include "equalizer/EqualizerController.h"

#include <cmath>

namespace {

// RMS of the left channel over the last second of what the rig has rendered.
double lastSecondRms(const vtest::player::Rig& rig) {
    const std::vector<float>& left = rig.out[0];
    const size_t n = std::min<size_t>(left.size(), 44100);
    double sum = 0;
    for (size_t i = left.size() - n; i < left.size(); ++i)
        sum += double(left[i]) * left[i];
    return n ? std::sqrt(sum / double(n)) : 0;
}

double renderedRms(const QString& song, const std::shared_ptr<CVNAudioPlayerEqualizer>& eq) {
    vtest::player::Rig rig;
    if (eq)
        rig.player->setEqualizerControllerForMediaEQ(eq);
    if (!rig.openAndPlay(song))
        return -1;
    rig.pull(3 * 44100);
    return lastSecondRms(rig);
}

struct EqualizerThroughThePlayer : ModelFixture {};

} // namespace

TEST_F(EqualizerThroughThePlayer, ACutAtTheTonesFrequencyLowersWhatThePlayerRenders) {
    auto eq = EqualizerController::create();
    auto data = CVNEqualizerData::createInContext(context);
    data->setBypassAsBool(false);
    eq->setEqualizerData(data);
    eq->equalizerFilterAdd(CVNEqualizerFilterTypeParametric, 1000, -12);
    eqtest::nextTurns();
    ASSERT_EQ(eq->equalizerFilters().size(), 1);

    const QString song = vtest::player::tone(1000, 4.0);
    const double plain = renderedRms(song, nullptr);
    const double cut = renderedRms(song, eq);
    ASSERT_GT(plain, 0.1);
    EXPECT_NEAR(20 * std::log10(cut / plain), -12, 0.5);

    // Bypassed, the same controller leaves the song as it is.
    eq->setEqualizerBypassed(true);
    eqtest::nextTurns();
    EXPECT_NEAR(20 * std::log10(renderedRms(song, eq) / plain), 0, 0.1);
}
