#pragma once

class P;

namespace Harmolant
{

// Shared base of the plug-in's editor: it keeps the processor the editor
// belongs to.
class EditorBase
{
public:
    // Keeps a reference to the processor.
    explicit EditorBase (P& processorToUse) noexcept;

    virtual ~EditorBase();

private:
    P& processorRef;
};

} // namespace Harmolant
