# Shell services. Until the action-queue library has sources there is no
# Actions target to link.
if(NOT TARGET Actions)
  list(REMOVE_ITEM TOLVA_LIBS Actions)
endif()
