trevo_fuzz(expression trevo_expr)
