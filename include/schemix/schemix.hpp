// The whole layout library: definitions, validation, walks and values, streams, printing, record and named-value files.
#pragma once

#include "schemix/msgfmt.hpp"
#include "schemix/validate.hpp"
#include "schemix/iterate.hpp"
#include "schemix/msg_stream.hpp"
#include "schemix/print.hpp"
#include "schemix/fbf.hpp"
#include "schemix/nel.hpp"
