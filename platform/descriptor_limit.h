#pragma once

// The number of files and sockets the process may hold open at once.
class DescriptorLimit
{
public:
    // Raises the soft limit to the hard one, so the process may use all it
    // is allowed; returns the soft limit in force afterwards.
    static int raiseToHard();
    // The soft limit in force; a large number when there is none.
    static int current();
};
