// The OCR runners: the PP-OCR text detector, direction classifier and recogniser on ONNX Runtime.
// They run through the binding in ner/src/ort.h.
#pragma once

namespace ocr {}
