# Writes the test file embedded as TEST_GENERATED: byte i is (i * 7 + 3) mod 256.
import sys

size = 3 * 1024 * 1024 + 7
with open(sys.argv[1], "wb") as f:
    f.write(bytes((i * 7 + 3) & 0xFF for i in range(size)))
