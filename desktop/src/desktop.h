// The desktop library shared by both programs: pipeline, batch, progress, rule-pack store, commands,
// settings and installation paths.
#pragma once

namespace desktop {}
