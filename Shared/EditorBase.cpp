/*
 * Binds the editor base to its processor; destruction needs nothing more.
 */
#include "EditorBase.h"

namespace Harmolant
{

EditorBase::EditorBase (P& processorToUse) noexcept : processorRef (processorToUse) {}

EditorBase::~EditorBase() = default;

} // namespace Harmolant
