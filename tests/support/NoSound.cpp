// Every test and benchmark program starts with no sound output at all, whatever the
// environment it was started from: no PulseAudio server (the address of one that cannot
// exist, which also keeps libpulse from starting one of its own) and an ALSA that knows no
// device. No run plays into the user's speakers. The sound tests point themselves at a
// private server afterwards. Compiled into each program that uses the test support.
#include <cstdlib>

namespace {

struct NoSound {
    NoSound() {
        setenv("PULSE_SERVER", "unix:/dev/null/no-sound-server", 1);
        setenv("ALSA_CONFIG_PATH", CORVANE_NO_SOUND_DEVICES, 1);
    }
} noSound;

}  // namespace
