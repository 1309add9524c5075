// Streaming form encoder.
