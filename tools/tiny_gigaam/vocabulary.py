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

SAMPLE_RATE = 16000
MIN_WORDS, MAX_WORDS = 1, 6
SPEED_RANGE = (120, 210)
PITCH_RANGE = (25, 75)
AMPLITUDE_RANGE = (60, 160)
GAIN_RANGE = (0.35, 1.0)
SNR_DB_RANGE = (18.0, 40.0)
