#include "tests/support/consolefixture.h"
