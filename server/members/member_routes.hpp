#pragma once
// The handlers of the member directory, role management and role assignment routes.

#include "server/members/assignment.hpp"
#include "server/members/directory.hpp"
#include "server/members/roles.hpp"
