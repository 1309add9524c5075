// Reply decoder.
