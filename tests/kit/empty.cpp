// Keeps the test kit a library while it has no other source.
