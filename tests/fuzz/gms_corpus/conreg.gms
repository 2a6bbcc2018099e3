$offdigit
$offsymxref offsymlist
 set trv_j /1*           2/;
 set trv_i /1*           1/;
 VARIABLE trv_z;
 PARAMETERS trv_beta(trv_j), trv_zmin, trv_zmax ;
 VARIABLE x1;
 x1.LO =   -1.00000000000000      ;
 x1.UP =    1.00000000000000      ;
 VARIABLE x2;
 x2.LO =   -1.00000000000000      ;
 x2.UP =    1.00000000000000      ;
 trv_beta('1') =    1.00000000000000      ;
 trv_beta('2') =    2.00000000000000      ;
 trv_zmin =  -0.5 ; trv_z.up = trv_zmin;
 EQUATIONS trv_obj;
 trv_obj.. trv_z =E= 
 (trv_beta('1')*x1**2 + trv_beta('2')*x2*x1)
 ;
 EQUATION trv_dummy;
 trv_dummy .. 
 + x1
 + x2
 =L=    2.00000000000000       ;
 option limrow=0 ;
 option limcol=0 ;
 option optcr=0.05 ;
 option reslim =   100.000000000000      ;
 option nlp=perno ;
$onecho > perno.opt
 NumSol             3
 isoltol 0.01
 gdxout multsol
$offecho
 MODEL trv_conreg /all/;
trv_conreg.optfile = 1;
 SOLVE trv_conreg minimizing trv_z using NLP;
 set trv_sol /multsol1*multsol3/; variables trv_zsol(trv_sol);
 VARIABLE x1trv_sol(trv_sol);
 VARIABLE x2trv_sol(trv_sol);
 file crres
 put crres;
 crres.pc=4;
 put trv_conreg.modelstat:3:0 / ;
 parameter trv_ms; trv_ms=trv_conreg.modelstat;
 if ((trv_ms ne 4) and (trv_ms ne 10) and (trv_ms ne 19) and (trv_ms ne 14),
 execute 'gdxmerge multsol*.gdx > %gams.scrdir%merge.scr';
execute_load 'merged.gdx',trv_zsol=trv_z, x1trv_sol = x1, x2trv_sol = x2;
 execute        'rm %gams.scrdir%merge.scr';
 option decimals=8;
display trv_zsol.l, x1trv_sol.l, x2trv_sol.l;
 loop(trv_sol,
put x1trv_sol.l(trv_sol), x2trv_sol.l(trv_sol), trv_zsol.l(trv_sol) /;
);
 );
