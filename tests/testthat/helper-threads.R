# Tests run on at most two threads unless a test asks for more on purpose.
options(veltrask.threads = min(2L, veltrask::veltrask_threads()))
