#pragma once
// Placeholder: the simulated site is being built.
