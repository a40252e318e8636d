// Basekit, the utility library: every exported header of it in one include.
#pragma once

#include "basekit/base.hpp"
#include "basekit/command.hpp"
#include "basekit/file_match.hpp"
#include "basekit/format.hpp"
#include "basekit/help.hpp"
#include "basekit/options.hpp"
#include "basekit/paths.hpp"
#include "basekit/project.hpp"
#include "basekit/regexp.hpp"
#include "basekit/sort.hpp"
#include "basekit/version_info.hpp"
