#pragma once

#include "testkit/labelled_model.h"

namespace zelcor::cohere::test {

using testkit::LabelledModel;

}  // namespace zelcor::cohere::test
