"""Words, token pieces and speaker settings shared by the tiny GigaAM tools."""

WORDS = (
    "zero one two three four five six seven eight nine ten open close the door window light on off turn "
    "play stop next yes no hello world please call send message"
).split()

WORD_START = "\u2581"
BLANK_PIECE = "<blank>"

# One piece per word, then blank as the last class.
PIECES = [WORD_START + w for w in WORDS] + [BLANK_PIECE]
BLANK_ID = len(PIECES) - 1

TRAIN_VOICES = ["en-us", "en-gb", "en-gb-scotland", "en-gb-x-gbclan", "en-gb-x-gbcwmd", "en-029"]
HELD_OUT_VOICES = ["en-gb-x-rp", "en-us-nyc"]

VARIANTS = [
    "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "f1", "f2", "f3", "f4", "f5",
    "klatt", "klatt2", "klatt3", "adam", "anika", "belinda", "benjamin", "david", "ed", "edward",
    "john", "linda", "max", "michael", "paul", "rob", "robert", "steph", "travis", "victor", "zac",
]

# Every variant espeak-ng ships (the files of `espeak-ng --voices=variant`), for the augmented training speech.
ALL_VARIANTS = [
    "adam", "Alex", "Alicia", "Andrea", "Andy", "Annie", "antonio", "aunty", "belinda", "benjamin", "boris",
    "caleb", "david", "Demonic", "Denis", "Diogo", "ed", "edward", "edward2", "Gene", "Gene2", "gustave",
    "announcer", "Henrique", "Hugo", "iven", "iven2", "iven3", "iven4", "Jacky", "john", "kaukovalta", "Lee",
    "linda", "marcelo", "Marco", "Mario", "max", "Michael", "michel", "miguel", "Mike", "Mr serious", "Nguyen",
    "pablo", "paul", "pedro", "quincy", "RicishayMax", "RicishayMax2", "RicishayMax3", "rob", "robert",
    "robosoft", "robosoft2", "robosoft3", "robosoft4", "robosoft5", "robosoft6", "robosoft7", "robosoft8",
    "steph", "steph2", "steph3", "Storm", "Tweaky", "UniRobot", "zac", "anika", "anikaRobot", "AnxiousAndy",
    "fast", "f1", "f2", "f3", "f4", "f5", "whisperf", "grandma", "grandpa", "klatt", "klatt2", "klatt3",
    "klatt4", "klatt5", "klatt6", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8", "norbert", "sandro", "shelby",
    "travis", "victor", "whisper", "croak",
]

SAMPLE_RATE = 16000
MIN_WORDS, MAX_WORDS = 1, 6
SPEED_RANGE = (120, 210)
PITCH_RANGE = (25, 75)
AMPLITUDE_RANGE = (60, 160)
GAIN_RANGE = (0.35, 1.0)
SNR_DB_RANGE = (18.0, 40.0)

# Augmented training speech: wider speaking rates and pitches, levels from quiet to full, a level that drifts
# across the sentence, background noise of one kind at a wide range of SNRs, and a microphone's band limits.
AUG_SPEED_RANGE = (80, 340)
AUG_PITCH_RANGE = (0, 99)
AUG_PEAK_DB_RANGE = (-32.0, -0.5)
AUG_DRIFT_DB_RANGE = (-10.0, 10.0)
AUG_SNR_DB_RANGE = (0.0, 40.0)
AUG_HIGHPASS_HZ_RANGE = (40.0, 400.0)
AUG_LOWPASS_HZ_RANGE = (3000.0, 8000.0)
AUG_BAND_LIMIT_PROBABILITY = 0.7
NOISE_KINDS = ("white", "pink", "babble")
# Babble: a few talkers picked from a pool of other sentences of the same voices, summed at random offsets.
BABBLE_POOL_SIZE = 48
BABBLE_TALKERS = (3, 6)

# Fast or slow speech for the held-out rate set: each sentence is slow or fast with equal odds.
SLOW_SPEED_RANGE = (80, 105)
FAST_SPEED_RANGE = (240, 320)
