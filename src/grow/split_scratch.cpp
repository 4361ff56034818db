/*
 * Lends each thread its own scratch, reused across calls until thread exit.
 */
#include "grow/SplitScratch.h"

SplitScratch& split_scratch() {
  thread_local SplitScratch scratch;
  return scratch;
}
