#include "ocr/src/ocr.h"
